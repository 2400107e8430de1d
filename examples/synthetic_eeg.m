## [signal, names] = synthetic_eeg (rate, seconds)
## The synthetic EEG of the examples: four channels (Fz, Cz, Pz, Oz) in uV,
## one column each, with an alpha rhythm at 10 Hz that grows toward the back
## of the head. The same signal every call (a fixed seed; the caller's
## random state is restored).
function [signal, names] = synthetic_eeg (rate, seconds)
  ## Background: white noise through a one-pole low-pass, which gives the
  ## falling spectrum of resting EEG.  Alpha: white noise through a narrow
  ## resonator at 10 Hz, so that the rhythm waxes and wanes as real alpha does.
  names = {"Fz", "Cz", "Pz", "Oz"};
  alpha_gain = [0.5, 0.8, 1.4, 2.0];        # grows toward the back of the head
  n = round (rate * seconds);
  old_state = randn ("state");
  randn ("state", 20090112);
  noise = randn (n, 2 * numel (names));
  randn ("state", old_state);

  radius = 0.985;
  angle = 2 * pi * 10 / rate;
  resonator = [1, -2 * radius * cos(angle), radius ^ 2];
  signal = zeros (n, numel (names));
  for c = 1:numel (names)
    background = filter (1, [1, -0.95], noise(:, c));
    alpha = filter (1 - radius, resonator, noise(:, numel (names) + c));
    signal(:, c) = 5 * background + 60 * alpha_gain(c) * alpha;   # uV
  endfor
endfunction
