function varargout = motor_imagery_walkthrough (png_file, gdf_file)
  ## motor_imagery_walkthrough ()
  ## motor_imagery_walkthrough (png_file)
  ## result = motor_imagery_walkthrough (png_file, gdf_file)
  ##
  ## mem and memfit on a real recording: BioSig's sample.gdf, 4 EEG channels
  ## at 256 Hz with 40 cued trials of motor imagery, 20 of the left hand and
  ## 20 of the right.  Reads the file with BioSig's sload, cuts each trial
  ## from 1 to 4 s after its cue, computes mu (8-12 Hz) and beta (16-24 Hz)
  ## band power per trial and channel with mem, prints the left/right
  ## contrast, chooses the order with memfit (the BIC and AIC curves over
  ## the trials, and what BIC, AIC and a fixed order 16 do to the mu peak),
  ## fits each class's trials as one model pooled over them (memfit's
  ## "pooled") against the per-trial fits averaged, gives the pooled spectra
  ## with their 95 % jackknife intervals (mem_pooled) and the bins where the
  ## classes' intervals part at C3 and C4, and saves a plot (default
  ## "motor_imagery.png").
  ##
  ## result holds the figures it prints: the orders chosen, and per order
  ## the mean BIC and AIC over the channel-trials, the mu and beta contrasts
  ## and channel 1's mu peak (NaN where it has none); then at order 16, per
  ## class, the same from one model pooled over the class's trials against
  ## the per-trial spectra averaged (averaged_contrast, pooled_contrast,
  ## averaged_peak, pooled_peak), the 10th and 90th percentiles of the single
  ## trials' spectra over the pooled one (spread: 2 x channels x class), the
  ## median |trial mean / pooled - 1| (mean_off: class x channels), and how
  ## far this binning of memfit's models lies from mem's on one trial
  ## (model_spectrum_error); then from mem_pooled, per class, the pooled
  ## spectra and their bounds (interval_spectrum, lower, upper: bins x
  ## channels x class), the bins where the left-hand interval lies above the
  ## right-hand one and the reverse (left_above, right_above: bins x
  ## channels), and how far mem_pooled's spectra lie from the binning of
  ## memfit's models (interval_model_error).
  ## Needs mem.mex, memfit.mex and mem_pooled.mex on the load path and BioSig for Octave
  ## (Debian: octave-biosig; scripts/setup.sh installs it).

  if (nargin < 1 || isempty (png_file))
    png_file = "motor_imagery.png";
  endif
  if (nargin < 2)
    gdf_file = find_sample_gdf ();
  endif
  if (! exist ("sload", "file"))
    addpath (genpath (fileparts (fileparts (gdf_file))));   # BioSig's m-files
  endif

  ## sload gives samples x channels in uV, the layout mem takes; the events
  ## give each trial's cue: 769 the left hand, 770 the right.  Where BioSig's
  ## m-files are missing, its compiled reader gives the same.  sload's own
  ## notes (an obsolete function it calls) are not for this reader.
  if (exist ("sload", "file"))
    evalc ("[recording, header] = sload (gdf_file);");
  else
    [recording, header] = mexSLOAD (gdf_file);
  endif
  rate = header.SampleRate;
  [positions, order] = sort (header.EVENT.POS);
  types = header.EVENT.TYP(order);
  is_cue = types == 769 | types == 770;
  cues = positions(is_cue);
  left = types(is_cue) == 769;
  right = ! left;
  channels = columns (recording);

  ## Imagery runs from the cue to the end of feedback; 1 to 4 s after the
  ## cue leaves out the cue's own evoked response.
  window = round (rate) + (0:3 * round (rate) - 1);
  epochs = zeros (numel (window), channels, numel (cues));   # samples x channels x trials
  for t = 1:numel (cues)
    epochs(:, :, t) = double (recording(cues(t) + window, :));
  endfor
  trials = numel (cues);
  printf ("%s: %d channels at %g Hz, %d trials (%d left hand, %d right hand),\n",
          gdf_file, channels, rate, trials, nnz (left), nnz (right));
  printf ("each 1 to 4 s after the cue: %d samples\n\n", numel (window));

  ## Order: every model up to 40 for all channel-trials in one call, line removed.
  max_order = 40;
  [~, ~, ~, ~, crit, selected] = memfit (epochs, max_order, 2);
  bic = reshape (crit.BIC, max_order + 1, channels * trials);
  aic = reshape (crit.AIC, max_order + 1, channels * trials);
  [~, least] = min (sum (bic, 2));
  result.bic_order = least - 1;
  [~, least] = min (sum (aic, 2));
  result.aic_order = least - 1;
  printf ("memfit, orders 0 to %d, over the %d channel-trials:\n", max_order, channels * trials);
  printf ("  BIC per channel-trial: median %g, %d to %d; least summed BIC: order %d\n",
          median (selected.BIC), min (selected.BIC), max (selected.BIC), result.bic_order);
  printf ("  AIC per channel-trial: median %g, %d to %d; least summed AIC: order %d\n\n",
          median (selected.AIC), min (selected.AIC), max (selected.AIC), result.aic_order);

  ## Band power per trial: 1 Hz bins, 2 * sum * width / rate is the one-sided
  ## power in the band, in uV^2.
  mu_band = [8, 12];
  beta_band = [16, 24];
  orders = [result.bic_order, result.aic_order, 16];
  names = {"least BIC", "least AIC", "fixed"};
  printf ("%-10s %5s %9s %9s  %-28s  %-28s  %s\n", "", "order", "mean BIC", "mean AIC", ...
          "mu power left/right", "beta power left/right", "channel 1 mu peak");
  for i = 1:numel (orders)
    [spectrum, frequencies] = mem (epochs, [orders(i), 1, 40, 1, 4, 2, rate]);
    spectrum = reshape (spectrum, [], channels, trials);   # bins x channels x trials
    mu = band_power (spectrum, frequencies, mu_band, rate);
    beta = band_power (spectrum, frequencies, beta_band, rate);
    mu_contrast = mean (mu(:, left), 2) ./ mean (mu(:, right), 2);
    beta_contrast = mean (beta(:, left), 2) ./ mean (beta(:, right), 2);
    mean_spectrum = mean (spectrum, 3);
    peak = band_peak (mean_spectrum(:, 1), frequencies, mu_band);
    result.mean_bic(i) = mean (bic(orders(i) + 1, :));
    result.mean_aic(i) = mean (aic(orders(i) + 1, :));
    printf ("%-10s %5d %9.1f %9.1f  %-28s  %-28s  %s\n", names{i}, orders(i), result.mean_bic(i),
            result.mean_aic(i), sprintf ("%6.2f", mu_contrast), sprintf ("%6.2f", beta_contrast),
            peak_text (peak));
    result.order(i) = orders(i);
    result.mu_contrast(:, i) = mu_contrast;
    result.beta_contrast(:, i) = beta_contrast;
    result.mu_peak(i) = peak;
    if (orders(i) == 16)
      shown = struct ("spectrum", mean_spectrum, "mu", mu, "spectrum_trials", spectrum);
    endif
  endfor

  ## Right-hand imagery lowers mu over the left hemisphere (channel 1) and
  ## left-hand imagery over the right (channel 3): opposite contrasts.
  result.lateralised = result.mu_contrast(1, end) > 1 && result.mu_contrast(3, end) < 1;
  printf ("\nat order 16, mu power is %.2f times larger in left-hand than right-hand trials\n",
          result.mu_contrast(1, end));
  printf ("on channel 1 and %.2f times on channel 3: ", result.mu_contrast(3, end));
  if (result.lateralised)
    printf ("lateralised as motor imagery predicts\n");
  else
    printf ("not lateralised\n");
  endif

  ## Each class's trials again at order 16, as one model per channel pooled
  ## over the class's 20 trials (Burg's recursion over segments) against the
  ## per-trial models' spectra averaged.  memfit gives the pooled models;
  ## model_spectrum bins them as mem does, which one trial's fit confirms.
  grid = [16, 1, 40, 1, 4, 2, rate];
  [one_a, one_g2] = memfit (epochs(:, :, 1), 16, 2);
  one_mem = mem (epochs(:, :, 1), grid);
  one_model = model_spectrum (one_a, one_g2, frequencies, grid);
  result.model_spectrum_error = max (abs (one_model(:) - one_mem(:)) ./ one_mem(:));
  classes = {left, right};
  for c = 1:2
    [a, g2] = memfit (epochs(:, :, classes{c}), 16, 2, "pooled");
    pooled{c} = model_spectrum (a, g2, frequencies, grid);   # bins x channels
    averaged{c} = mean (shown.spectrum_trials(:, :, classes{c}), 3);
    ratio = shown.spectrum_trials(:, :, classes{c}) ./ pooled{c};
    ratio = reshape (permute (ratio, [1, 3, 2]), [], channels);   # bin-trials x channels
    result.spread(:, :, c) = [prctile(ratio, 10); prctile(ratio, 90)];
    result.mean_off(c, :) = median (abs (averaged{c} ./ pooled{c} - 1));
  endfor
  in_mu = frequencies >= mu_band(1) & frequencies <= mu_band(2);
  mu_ratio = @(s) sum (s{1}(in_mu, :)) ./ sum (s{2}(in_mu, :));
  result.averaged_contrast = mu_ratio (averaged);
  result.pooled_contrast = mu_ratio (pooled);
  for c = 1:2
    result.averaged_peak(c) = band_peak (averaged{c}(:, 1), frequencies, mu_band);
    result.pooled_peak(c) = band_peak (pooled{c}(:, 1), frequencies, mu_band);
  endfor
  printf ("\nat order 16, each class's trials fitted one model per trial (spectra averaged)\n");
  printf ("and one model pooled over the class's trials (memfit's \"pooled\"):\n");
  printf ("  mu power left/right: averaged %s; pooled %s\n",
          sprintf ("%6.2f", result.averaged_contrast), sprintf ("%6.2f", result.pooled_contrast));
  printf ("  channel 1 mu peak, left-hand and right-hand trials: averaged %s and %s; pooled %s and %s\n",
          peak_text (result.averaged_peak(1)), peak_text (result.averaged_peak(2)),
          peak_text (result.pooled_peak(1)), peak_text (result.pooled_peak(2)));
  hands = {"left-hand", "right-hand"};
  for c = 1:2
    printf ("  %-10s single trial / pooled, 1-40 Hz, 10th to 90th percentile: channel 1 %.2f to %.2f,\n",
            hands{c}, result.spread(:, 1, c));
    printf ("  %-10s channel 3 %.2f to %.2f; trial mean / pooled: median %.1f%% and %.1f%% off\n",
            "", result.spread(:, 3, c), 100 * result.mean_off(c, [1, 3]));
  endfor
  printf ("  (this binning of memfit's models against mem's on trial 1: %.1g relative)\n\n",
          result.model_spectrum_error);

  ## The same pooled spectra from mem_pooled, with their 95 % jackknife
  ## intervals over each class's 20 trials (leave one trial out): where the
  ## left- and right-hand intervals do not overlap, the classes differ by
  ## more than the estimates' own spread.
  for c = 1:2
    [result.interval_spectrum(:, :, c), ~, result.lower(:, :, c), result.upper(:, :, c)] = ...
        mem_pooled (epochs(:, :, classes{c}), grid);
  endfor
  result.interval_model_error = max (abs (result.interval_spectrum(:) - [pooled{1}(:); pooled{2}(:)]) ...
                                     ./ result.interval_spectrum(:));
  result.left_above = result.lower(:, :, 1) > result.upper(:, :, 2);
  result.right_above = result.lower(:, :, 2) > result.upper(:, :, 1);
  printf ("at order 16, the pooled spectra with 95%% jackknife intervals over each class's 20 trials\n");
  printf ("(mem_pooled), 1 Hz bins where the left-hand and right-hand intervals do not overlap:\n");
  sites = {1, "channel 1 (C3)"; 3, "channel 3 (C4)"};
  for k = 1:rows (sites)
    [ch, site] = sites{k, :};
    printf ("  %s: left-hand above right-hand at %s; right-hand above left-hand at %s\n", site,
            bins_text (frequencies, result.left_above(:, ch)),
            bins_text (frequencies, result.right_above(:, ch)));
  endfor
  in_mu = frequencies >= mu_band(1) & frequencies <= mu_band(2);
  ratio = result.interval_spectrum(:, :, 1) ./ result.interval_spectrum(:, :, 2);
  width = result.upper ./ result.lower;
  printf ("  left/right pooled power in 8-12 Hz bins: channel 1 %.2f to %.2f, channel 3 %.2f to %.2f;\n",
          min (ratio(in_mu, 1)), max (ratio(in_mu, 1)), min (ratio(in_mu, 3)), max (ratio(in_mu, 3)));
  printf ("  upper/lower bound, median over 1-40 Hz and both classes: channel 1 %.2f, channel 3 %.2f\n",
          median (reshape (width(:, 1, :), [], 1)), median (reshape (width(:, 3, :), [], 1)));
  printf ("  (mem_pooled's spectra against the binning of memfit's pooled models: %.1g relative)\n\n",
          result.interval_model_error);

  why_not = save_plot (png_file, frequencies, shown, left, right, crit, channels, trials,
                       max_order, orders, result);
  if (isempty (why_not))
    printf ("plot saved to %s\n", png_file);
  else
    printf ("no plot saved: %s\n", why_not);
  endif
  if (nargout > 0)
    varargout = {result};
  endif
endfunction

function file = find_sample_gdf ()
  ## Where Debian's octave-biosig puts its sample recording.
  candidates = [glob("/usr/share/octave/site/m/biosig/*/sample.gdf"); ...
                glob("/usr/share/octave/packages/biosig*/*/sample.gdf")];
  if (isempty (candidates))
    [status, files] = system ("dpkg-query -L octave-biosig 2>/dev/null");
    if (status == 0)
      candidates = regexp (files, "[^\n]*/sample\\.gdf", "match");
    endif
  endif
  if (isempty (candidates))
    error ("motor_imagery_walkthrough: no sample.gdf; install octave-biosig (scripts/setup.sh) or pass its path");
  endif
  file = candidates{1};
endfunction

function power = band_power (spectrum, frequencies, band, rate)
  ## channels x trials: the one-sided power of 1 Hz bins from band(1) to band(2).
  in_band = frequencies >= band(1) & frequencies <= band(2);
  power = 2 * squeeze (sum (spectrum(in_band, :, :), 1)) * 1 / rate;
endfunction

function f = band_peak (power, frequencies, band)
  ## The frequency of the largest local maximum inside the band, NaN if none.
  inside = find (frequencies >= band(1) & frequencies <= band(2));
  is_max = power(inside) > power(inside - 1) & power(inside) > power(inside + 1);
  candidates = inside(is_max);
  if (isempty (candidates))
    f = NaN;
  else
    [~, top] = max (power(candidates));
    f = frequencies(candidates(top));
  endif
endfunction

function s = model_spectrum (a, g2, frequencies, parms)
  ## mem's binned spectrum of the models in rows of a with powers g2 on mem's
  ## bins (frequencies, parms's width, evaluations per bin and rate): the mean
  ## of g2 / |A|^2 over the bin's evaluation points; bins x models.
  [width, per_bin, rate] = deal (parms(4), parms(5), parms(7));
  offsets = (2 * (0:per_bin - 1) + 1 - per_bin) * width / (2 * per_bin);
  f = (frequencies(:) + offsets) / rate;                   # bins x points, cycles per sample
  z = exp (-2i * pi * f(:) * (0:columns (a) - 1));
  s = reshape (g2.' ./ abs (z * a.') .^ 2, numel (frequencies), per_bin, rows (a));
  s = reshape (mean (s, 2), numel (frequencies), rows (a));
endfunction

function text = bins_text (frequencies, is_in)
  ## The runs of bins marked in is_in as "9-13 Hz, 20 Hz", or "no bin".
  edges = diff ([false; is_in(:); false]);
  starts = find (edges == 1);
  stops = find (edges == -1) - 1;
  if (isempty (starts))
    text = "no bin";
    return;
  endif
  parts = cell (1, numel (starts));
  for i = 1:numel (starts)
    if (starts(i) == stops(i))
      parts{i} = sprintf ("%g", frequencies(starts(i)));
    else
      parts{i} = sprintf ("%g-%g", frequencies(starts(i)), frequencies(stops(i)));
    endif
  endfor
  text = [strjoin(parts, ", "), " Hz"];
endfunction

function text = peak_text (f)
  if (isnan (f))
    text = "none";
  else
    text = sprintf ("%g Hz", f);
  endif
endfunction

function axis_labels (x_label, y_label)
  ## Below the tick labels and left of them, in the current axes.
  text (0.5, -0.14, x_label, "units", "normalized", "horizontalalignment", "center",
        "verticalalignment", "top");
  text (-0.15, 0.5, y_label, "units", "normalized", "horizontalalignment", "center",
        "verticalalignment", "bottom", "rotation", 90);
endfunction

function why_not = save_plot (png_file, frequencies, shown, left, right, crit, channels, trials,
                              max_order, orders, result)
  ## Returns "" once the PNG is written, else the reason it is not.
  if (! any (strcmp (available_graphics_toolkits (), "gnuplot")))
    why_not = "gnuplot is not installed";
    return;
  endif
  warning ("off", "Octave:gnuplot-graphics");
  warning ("off", "print:nogs");
  graphics_toolkit ("gnuplot");
  h = figure ("visible", "off");
  set (h, "defaultaxesfontsize", 8, "defaulttextfontsize", 8);
  unwind_protect
    ## Each panel placed with room for its labels, which are drawn as text
    ## at fixed offsets: gnuplot's own placement of axis labels runs them
    ## into the tick labels at this font size.
    panel = @(column, row) axes ("position", [0.085 + 0.5 * (column - 1), ...
                                              0.725 - 0.33 * (row - 1), 0.375, 0.22]);
    panel (1, 1);
    semilogy (frequencies, shown.spectrum, "linewidth", 1.5);
    grid on;
    axis_labels ("Frequency (Hz)", "Power per bin (uV^2)");
    title ("Trial mean, order 16");
    ## Channels 1 and 3 lie over the left and the right hemisphere's hand areas.
    names = arrayfun (@(c) sprintf ("%d", c), 1:channels, "uniformoutput", false);
    names(1) = {"1 (C3)"};
    names(3) = {"3 (C4)"};
    ## Room above the curves (all below 300 uV^2), where the legend covers none.
    ylim ([1, 3e4]);
    legend (cellfun (@(n) ["channel ", n], names, "uniformoutput", false));
    panel (2, 1);
    bar ([mean(shown.mu(:, left), 2), mean(shown.mu(:, right), 2)]);
    grid on;
    set (gca (), "xticklabel", names);
    axis_labels ("Channel", "mu power (uV^2)");
    title ("Mean 8-12 Hz power, order 16");
    legend ("left hand", "right hand");
    ## The pooled spectra of the two classes at C3 and C4, each between its
    ## 95 % interval's bounds (thin), and the bins where the intervals part
    ## (squares). Drawn before the criteria's panels: a logarithmic panel
    ## after one of negative values draws gnuplot's warning about linked axes.
    colours = {[0, 0.35, 0.8], [0.85, 0.2, 0.1]};
    sites = {1, "C3"; 3, "C4"};
    for k = 1:2
      [ch, site] = sites{k, :};
      panel (k, 3);
      for c = 1:2
        semilogy (frequencies, result.interval_spectrum(:, ch, c), "color", colours{c}, "linewidth", 1.5);
        hold on;
      endfor
      for c = 1:2
        semilogy (frequencies, [result.lower(:, ch, c), result.upper(:, ch, c)], "color", colours{c},
                  "linewidth", 0.5);
      endfor
      apart = result.left_above(:, ch) | result.right_above(:, ch);
      if (any (apart))
        semilogy (frequencies(apart), 1.5 * ones (nnz (apart), 1), "ks", "markerfacecolor", "k",
                  "markersize", 3);
      endif
      hold off;
      grid on;
      ylim ([1, 3e4]);
      axis_labels ("Frequency (Hz); squares: intervals apart", "Power per bin (uV^2)");
      title (sprintf ("%s (channel %d): pooled, 95%% intervals", site, ch));
      legend ({"left hand", "right hand"});
    endfor
    for k = 1:2
      name = {"BIC", "AIC"}{k};
      panel (k, 2);
      values = {crit.BIC, crit.AIC}{k};
      values = reshape (values, max_order + 1, channels * trials);
      ## Each channel-trial's curve relative to its own value at order 0.
      plot (0:max_order, values - values(1, :), "color", [0.75, 0.75, 0.75]);
      hold on;
      plot (0:max_order, mean (values - values(1, :), 2), "k", "linewidth", 2);
      yl = ylim ();
      for p = unique (orders)
        plot ([p, p], yl, "r--");
      endfor
      hold off;
      grid on;
      chosen = strjoin (arrayfun (@num2str, unique (orders), "uniformoutput", false), ", ");
      axis_labels (sprintf ("Order (red: %s)", chosen), sprintf ("%s - %s(0)", name, name));
      title (sprintf ("%s per channel-trial (grey), mean (black)", name));
    endfor
    if (exist (png_file, "file") == 2)
      delete (png_file);
    endif
    try
      print (h, png_file, "-dpngcairo", "-S1100,1100", "-F:5");
      why_not = "";
    catch err
      why_not = err.message;
    end_try_catch
    if (isempty (why_not) && exist (png_file, "file") != 2)
      why_not = sprintf ("print wrote no file %s", png_file);
    endif
  unwind_protect_cleanup
    close (h);
  end_unwind_protect
endfunction
