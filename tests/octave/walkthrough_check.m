function walkthrough_check (gdf_file, png_file, readme_file)
  ## Runs examples/motor_imagery_walkthrough.m on BioSig's sample.gdf and
  ## checks what the README and memfit's help say it shows: the mu
  ## lateralisation, the orders the criteria choose, what each does to the
  ## mu peak, the pooled spectra and where their intervals part, and the
  ## saved plot; then the README's own snippet of it, as
  ## written, must give the walkthrough's figures.  Raises an error on the
  ## first mismatch.
  if (exist (png_file, "file") == 2)
    delete (png_file);
  endif
  out = evalc ("r = motor_imagery_walkthrough (png_file, gdf_file);");

  assert (r.lateralised, "the mu power is not lateralised");
  assert (r.order, [4, 20, 16]);
  assert (r.bic_order, 4);
  assert (r.aic_order, 20);
  ## Channel 1 (left hemisphere) loses mu in right-hand trials, channel 3 in left-hand ones.
  assert (round (100 * r.mu_contrast(1, :)) / 100, [2.47, 3.92, 3.69]);
  assert (r.mu_contrast(3, :) < 1);
  assert (round (100 * r.beta_contrast(1, [1, 3])) / 100, [2.24, 1.24]);
  assert (round (10 * [r.mean_bic; r.mean_aic]) / 10, [196.5, 246.1, 231.2; 173.3, 148.6, 152.2]);
  ## BIC's order leaves channel 1 with no mu peak; AIC's and 16 find it at 11 Hz.
  assert (r.mu_peak, [NaN, 11, 11]);

  ## One model pooled over each class's trials against the per-trial spectra
  ## averaged, at order 16: the same contrasts within a few percent, the
  ## single trials scattered about the pooled model, their mean close to it.
  assert (r.model_spectrum_error < 1e-12);
  assert (round (100 * [r.averaged_contrast; r.pooled_contrast]) / 100,
          [3.69, 1.81, 0.84, 0.99; 3.65, 1.81, 0.85, 0.99]);
  assert (r.averaged_contrast, r.mu_contrast(:, 3).', 1e-12);
  assert ([r.averaged_peak, r.pooled_peak], [11, 11, 12, NaN]);
  assert (round (100 * squeeze (r.spread(:, 1, :))) / 100, [0.66, 0.59; 1.38, 1.47]);
  assert (all (r.spread(1, :) < 0.8 & r.spread(2, :) > 1.15));
  assert (all (r.mean_off(:) < 0.06));

  ## mem_pooled's pooled spectra, with their 95 % jackknife intervals over
  ## each class's trials: at C3 the left-hand interval lies above the
  ## right-hand one over the mu band and beyond, at C4 they overlap in every bin.
  assert (r.interval_model_error < 1e-12);
  assert (all (r.lower(:) < r.interval_spectrum(:) & r.interval_spectrum(:) < r.upper(:)));
  bins = (1:40)';
  assert (bins(r.left_above(:, 1))', [8:17, 27:30]);
  assert (! any (r.right_above(:, 1)));
  assert (! any (r.left_above(:, 3) | r.right_above(:, 3)));

  assert (exist (png_file, "file") == 2, "no plot %s", png_file);
  fid = fopen (png_file, "r");
  signature = fread (fid, 8, "uint8")';
  fclose (fid);
  assert (isequal (signature, [137, 80, 78, 71, 13, 10, 26, 10]), "%s is not a PNG", png_file);
  printf ("walkthrough: lateralised, orders and mu peaks as documented, plot %s\n", png_file);

  if (nargin >= 3)
    ## Every line of the README's printed output is a line the walkthrough printed.
    printed = strsplit (out, "\n");
    for shown = readme_output (readme_file)
      for line = strsplit (shown{1}, "\n")
        assert (any (strcmp (line{1}, printed)), "the README shows \"%s\", the walkthrough did not print it",
                line{1});
      endfor
    endfor
    snippet = readme_snippet (readme_file);
    [mu, left, crit] = run_snippet (snippet);
    assert (size (mu), [4, 40]);
    contrast = mean (mu(:, left), 2) ./ mean (mu(:, ! left), 2);
    assert (contrast, r.mu_contrast(:, 3), 1e-12 * max (contrast));
    [~, least] = min (sum (reshape (crit.BIC, 41, []), 2));
    assert (least - 1, r.bic_order);
    printf ("the README's walkthrough snippet runs as written and gives the same mu contrasts\n");
  endif
endfunction

## The first matlab block of the README's section on the real recording.
function snippet = readme_snippet (readme_file)
  text = fileread (readme_file);
  section = regexp (text, "\n### A real recording[^\n]*\n(.*?)\n#+ ", "tokens", "once");
  assert (! isempty (section), "no section on the real recording in %s", readme_file);
  block = regexp (section{1}, "\n```matlab\n(.*?)\n```", "tokens", "once");
  assert (! isempty (block), "no matlab block in the README's section on the real recording");
  snippet = block{1};
endfunction

## The plain blocks (the walkthrough's output) of that section, each fence
## opening a block and the next closing it.
function blocks = readme_output (readme_file)
  text = fileread (readme_file);
  section = regexp (text, "\n### A real recording[^\n]*\n(.*?)\n#+ ", "tokens", "once");
  lines = strsplit (section{1}, "\n");
  blocks = {};
  inside = "";
  for i = 1:numel (lines)
    if (strncmp (lines{i}, "```", 3))
      if (isempty (inside))
        inside = lines{i};
        first = i + 1;
      else
        if (strcmp (inside, "```"))
          blocks{end + 1} = strjoin (lines(first:i - 1), "\n");
        endif
        inside = "";
      endif
    endif
  endfor
  assert (numel (blocks) >= 2, "the README's section on the real recording shows too little output");
endfunction

## In a workspace of its own, as a user's session would run it pasted.
function [mu, left, crit] = run_snippet (snippet)
  evalc (snippet);
endfunction
