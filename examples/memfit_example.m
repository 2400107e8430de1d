function order = memfit_example ()
  ## order = memfit_example ()
  ##
  ## Chooses the model order for the synthetic EEG of mem_example.m (four
  ## channels, 10 s at 256 Hz, an alpha rhythm at 10 Hz) with memfit: fits
  ## every order up to 30 with the mean removed, prints the order each
  ## criterion selects in each channel, takes one order for all channels from
  ## BIC, computes mem's spectrum with it and finds the alpha peak in every
  ## channel.  Returns the chosen order.
  ## Needs mem.mex and memfit.mex on the load path.

  rate = 256;                               # Hz
  [signal, names] = synthetic_eeg (rate, 10);

  max_order = 30;
  [~, ~, ~, ~, crit, selected] = memfit (signal, max_order, 1);   # mean removed

  printf ("memfit: orders 0 to %d, mean removed, %d channels of %d samples\n\n",
          max_order, columns (signal), rows (signal));
  printf ("Selected order\n%9s", "");
  printf ("%6s", names{:});
  printf ("\n");
  criteria = {"FPE", "AIC", "AICc", "BIC"};
  for i = 1:numel (criteria)
    printf ("%9s", criteria{i});
    printf ("%6d", selected.(criteria{i}));
    printf ("\n");
  endfor

  ## One order for every channel, so that their spectra compare: the least
  ## sum of the channels' BIC, the BIC of their separate models taken together.
  [~, least] = min (sum (crit.BIC, 2));
  order = least - 1;
  printf ("\nleast BIC summed over the channels: order %d for all channels\n", order);

  [spectrum, frequencies] = mem (signal, [order, 1, 40, 1, 4, 1, rate]);
  ## The alpha peak: the largest bin from 8 to 13 Hz, above both neighbours.
  band = find (frequencies >= 8 & frequencies <= 13);
  [~, top] = max (spectrum(band, :));
  peak = band(top);
  found = true;
  for c = 1:columns (spectrum)
    i = peak(c);
    is_peak = spectrum(i, c) > max (spectrum([i - 1, i + 1], c));
    printf ("%s: alpha peak at %g Hz%s\n", names{c}, frequencies(i), {" (no peak)", ""}{is_peak + 1});
    found = found && is_peak && abs (frequencies(i) - 10) <= 1;
  endfor
  if (! found)
    error ("memfit_example: the alpha peak was not found near 10 Hz");
  endif
  printf ("alpha peak found near 10 Hz in every channel\n");
endfunction
