## 'clear all' and 'clear functions' unload the module as 'clear mem' does;
## they clear the caller's variables too, so this runs as a top-level script.
## Exits with status 1 on the first difference.
p = [20, 1, 40, 1, 3, 2, 128];
s0 = mem (mem_test_signal (200, 4, 7), p);
save ("-binary", "mem_clear_all_check.tmp", "s0", "p");
for cycle = 1:3
  clear all;
  load ("mem_clear_all_check.tmp");
  if (! isequal (mem (mem_test_signal (200, 4, 7), p), s0))
    disp ("spectrum changed after clear all"); exit (1);
  endif
  clear functions;
  if (! isequal (mem (mem_test_signal (200, 4, 7), p), s0))
    disp ("spectrum changed after clear functions"); exit (1);
  endif
endfor
delete ("mem_clear_all_check.tmp");
disp ("mem_clear_all_check: passed");
