## Every kind of array a user can pass, as the signal and as the parameters:
## each gives its documented error, or exactly what the same values give as a
## full real double array. A sparse array's data is only its nonzeros, so it
## must never be read as full.

%!function check_kinds (cases)
%!  for c = 1:rows (cases)
%!    [name, args, expected] = cases{c, :};
%!    if (ischar (expected))
%!      msg = mem_error_message (2, args{:});
%!      if (! strcmp (msg, ["mem: ", expected]))
%!        error ("%s: got\n%s\nexpected\nmem: %s", name, msg, expected);
%!      endif
%!    else
%!      ## the reference: the same values as full real double
%!      [s0, f0] = mem (expected{:});
%!      [s, f] = mem (args{:});
%!      if (! (isequal (size (s), size (s0)) && isequal (s, s0) && isequal (f, f0)
%!             && isa (s, "double") && ! issparse (s) && ! iscomplex (s)))
%!        error ("%s: differs from the same values as a full double array", name);
%!      endif
%!    endif
%!  endfor
%!endfunction

%!test # every array kind as signal and as parameters
%! x = mem_test_signal (64, 2, 3);
%! q = [4, 0, 0.5, 0.1, 1];
%! good = mem (x, q);
%! bad_signal = ["Expected real double input signal", mem_usage_text()];
%! bad_parms = ["Expected real double parameter vector", mem_usage_text()];
%! sparse_signal = "The input signal is sparse: pass full(signal).";
%! sparse_parms = "The parameter vector is sparse: pass full(parms).";
%! z = complex (x, 0);
%! xz = x;
%! xz(1:3:end) = 0;
%! cases = {
%!   "sparse, all zero, 100000 x 64", {sparse(100000, 64), [4, 0, 0.5, 0.01, 1]}, sparse_signal
%!   "sparse with zeros",             {sparse(xz), q},                 sparse_signal
%!   "sparse, no zeros",              {sparse(x), q},                  sparse_signal
%!   "sparse, empty",                 {sparse(0, 0), q},               sparse_signal
%!   "sparse parameters",             {x, sparse(q)},                  sparse_parms
%!   "sparse parameter column",       {x, sparse([4, 0, 0.5, 0.1, 1, 0, 1]')}, sparse_parms
%!   "sparse both",                   {sparse(x), sparse(q)},          sparse_signal
%!   "sparse signal, int32 parms",    {sparse(x), int32(q)},           sparse_signal
%!   "int32 signal, sparse parms",    {int32(x), sparse(q)},           bad_signal
%!   "sparse signal, 4 parms",        {sparse(x), q(1:4)},             sparse_signal
%!   "sparse logical",                {sparse(x > 0), q},              bad_signal
%!   "sparse complex",                {sparse(complex(x, 1)), q},      bad_signal
%!   "sparse logical parms",          {x, sparse(q > 0)},              bad_parms
%!   "single",                        {single(x), q},                  bad_signal
%!   "int8",                          {int8(x), q},                    bad_signal
%!   "uint8",                         {uint8(x), q},                   bad_signal
%!   "int16",                         {int16(x), q},                   bad_signal
%!   "uint16",                        {uint16(x), q},                  bad_signal
%!   "int32",                         {int32(x), q},                   bad_signal
%!   "uint32",                        {uint32(x), q},                  bad_signal
%!   "int64",                         {int64(x), q},                   bad_signal
%!   "uint64",                        {uint64(x), q},                  bad_signal
%!   "logical",                       {x > 0, q},                      bad_signal
%!   "char",                          {"abc", q},                      bad_signal
%!   "char matrix",                   {["ab"; "cd"], q},               bad_signal
%!   "cell",                          {{x}, q},                        bad_signal
%!   "struct",                        {struct("a", x), q},             bad_signal
%!   "function handle",               {@sin, q},                       bad_signal
%!   "object",                        {containers.Map(), q},           bad_signal
%!   "empty double",                  {zeros(0, 2), q},                "The number of input samples must exceed the model order."
%!   "empty single",                  {single([]), q},                 bad_signal
%!   "empty int16",                   {int16([]), q},                  bad_signal
%!   "empty logical",                 {false(0, 3), q},                bad_signal
%!   "empty char",                    {"", q},                         bad_signal
%!   "empty cell",                    {{}, q},                         bad_signal
%!   "empty struct",                  {struct([]), q},                 bad_signal
%!   "3-D single",                    {single(cat(3, x, x)), q},       bad_signal
%!   "complex, imaginary all zero",   {z, q},                          bad_signal
%!   "complex single, imaginary zero", {complex(single(x), 0), q},     bad_signal
%!   "complex, empty",                {complex(zeros(0, 2), 0), q},    bad_signal
%!   "parms single",                  {x, single(q)},                  bad_parms
%!   "parms int8",                    {x, int8(q)},                    bad_parms
%!   "parms uint64",                  {x, uint64(q)},                  bad_parms
%!   "parms logical",                 {x, q > 0},                      bad_parms
%!   "parms char",                    {x, "abcdefg"},                  bad_parms
%!   "parms cell",                    {x, num2cell(q)},                bad_parms
%!   "parms struct",                  {x, struct("q", q)},             bad_parms
%!   "parms function handle",         {x, @sin},                       bad_parms
%!   "parms empty single",            {x, single([])},                 bad_parms
%!   "parms empty char",              {x, ""},                         bad_parms
%!   "parms empty cell",              {x, {}},                         bad_parms
%!   "parms empty double",            {x, zeros(1, 0)},                ["Expected at least 5 MEM parameter values", mem_usage_text()]
%!   "parms complex, imaginary zero", {x, complex(q, 0)},              bad_parms
%!   ## the same values as full real double
%!   "3-D signal",                    {cat(3, x, 2 * x), q},           {[x, 2 * x], q}
%!   "4-D signal",                    {reshape([x, x, x, x], 64, 1, 2, 4), q}, {[x, x, x, x], q}
%!   "3-D signal, no channels",       {zeros(64, 2, 0), q},            {zeros(64, 0), q}
%!   "3-D parameters",                {x, reshape([q, 1, 2], 1, 1, 7)}, {x, [q, 1, 2]}
%!   "parameter matrix",              {x, reshape([q, 0, 1, 9], 2, 4)}, {x, [q, 0, 1, 9]}
%!   "complex narrowed by arithmetic", {x + 0i, q},                    {x, q}
%!   "complex narrowed by indexing",  {z(:, :), q},                    {x, q}
%!   "parms narrowed by arithmetic",  {x, q + 0i},                     {x, q}
%!   "diagonal matrix",               {eye(64), q},                    {full(eye(64)), q}
%!   "permutation matrix",            {eye(64)(:, [2, 1, 3:64]), q},   {full(eye(64)(:, [2, 1, 3:64])), q}
%!   "range parameters",              {x, 0:4},                        {x, [0, 1, 2, 3, 4]}
%!   "range as signal column",        {(1:64)', q},                    {[1:64]', q}
%!   "diagonal parameters",           {x, diag(q)},                    {x, full(diag(q))}
%!   "parameter column",              {x, q'},                         {x, q}
%! };
%! ## references that fail must fail alike
%! for c = 1:rows (cases)
%!   if (iscell (cases{c, 3}))
%!     try
%!       mem (cases{c, 3}{:});
%!     catch err
%!       cases{c, 3} = strrep (err.message, "mem: ", "");
%!     end_try_catch
%!   endif
%! endfor
%! check_kinds (cases);
%! ## Octave is alive and the module still computes what it did before
%! assert (mem (x, q), good);
