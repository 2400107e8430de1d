// Fuzz target: any argument list MATLAB could pass to mem_pooled, decoded
// from bytes as for mem's target, with trials, NaN gaps and levels. Whatever
// the input, the call ends normally or through the host's error call,
// creates arrays only for the requested outputs (and none before an argument
// check fails), succeeds only for full real double arrays, returns outputs
// of the documented shapes whose powers are not negative and whose
// intervals enclose the spectrum, gives the same spectrum whether or not the
// intervals are asked for, and for any shape gives exactly what the same
// values give as samples x channels x trials and a parameter row.
#include "FuzzInput.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace FuzzInput;

// A signal of trials: rows x columns x trials, sometimes over a fourth
// dimension, with NaN gaps where the bytes say.
MexHost::ArrayPtr Signal(Bytes& bytes, std::size_t rows, std::size_t columns) {
  const std::size_t trials = bytes.Byte() % 5;
  std::vector<double> values(rows * columns * trials);
  const std::uint8_t gaps = bytes.Byte();
  for (double& value : values) {
    value = bytes.Value();
    if (gaps >= 128 && bytes.Byte() < gaps - 120) value = std::numeric_limits<double>::quiet_NaN();
  }
  const std::uint8_t layout = bytes.Byte();
  std::vector<std::size_t> dimensions{rows, columns, trials};
  if (layout >= 200 && trials % 2 == 0) dimensions = {rows, columns, 2, trials / 2};
  else if (layout >= 160) dimensions = {rows, columns * trials};
  else if (layout >= 150) dimensions = {rows, columns, trials, 1};
  return Array(bytes, dimensions, values);
}

// Argument `position`: mostly a signal first, a parameter vector second and
// a level third.
MexHost::ArrayPtr Argument(Bytes& bytes, int position) {
  static const char* const cTexts[] = {"-v", "--version", "pooled", "0.95", "", "-V"};
  const std::uint8_t selector = bytes.Byte();
  const std::size_t rows = bytes.Byte() % 40;
  const std::size_t columns = bytes.Byte() % 4;
  const int kind = selector < 176 ? position : selector % 6;
  switch (kind) {
    case 0:
      return Signal(bytes, rows, columns);
    case 1: {
      static const std::size_t cLengths[] = {5, 6, 7, 8, 5, 6, 7, 4, 0, 2};
      std::vector<double> parms(cLengths[bytes.Byte() % 10]);
      for (std::size_t i = 0; i < parms.size(); ++i) parms[i] = MemParameter(bytes, i);
      const std::uint8_t layout = bytes.Byte();
      std::vector<std::size_t> dimensions{1, parms.size()};
      if (layout >= 192) dimensions = {parms.size(), 1};
      if (layout >= 224) dimensions = {1, 1, parms.size()};
      return Array(bytes, dimensions, parms);
    }
    case 2: {
      // Mostly a level inside (0, 1), sometimes one on or beyond its bounds,
      // empty, or two of them.
      const std::uint8_t which = bytes.Byte();
      if (which >= 248) return MexHost::Double(0, which % 2);
      std::vector<double> levels{which < 160 ? (1 + which % 99) / 100.0 : bytes.Value()};
      if (which >= 240) levels.push_back(0.9);
      return Array(bytes, {1, levels.size()}, levels);
    }
    case 3:
      return MexHost::String(cTexts[bytes.Byte() % 6]);
    case 4:
      return MexHost::Double(0, columns);
    default: {
      std::vector<double> values(rows * columns);
      for (double& value : values) value = bytes.Value();
      return Array(bytes, Shape(bytes, rows, columns), values);
    }
  }
}

// The shapes of a successful call's outputs and the rules their values keep.
void CheckOutputs(const MexHost::CallResult& result, int nlhs, std::size_t channels) {
  const mxArray* spectrum = result.Output(0);
  if (!spectrum || !mxIsDouble(spectrum) || mxIsComplex(spectrum)) Fail("no real spectrum");
  const std::size_t bins = mxGetM(spectrum);
  if (bins < 1 || mxGetN(spectrum) != channels) Fail("a spectrum of the wrong shape");
  for (int slot = 1; slot < 5; ++slot) {
    const mxArray* output = result.Output(static_cast<std::size_t>(slot));
    if ((output != nullptr) != (slot < nlhs)) Fail("an output made that was not asked for, or one missing");
    if (output && (mxGetM(output) != bins || mxGetN(output) != (slot == 1 ? 1 : channels)))
      Fail("an output of the wrong shape");
  }
  const std::vector<double> s = result.OutputValues(0);
  for (double value : s)
    if (value < 0) Fail("a negative power");
  if (nlhs < 3) return;
  const std::vector<double> lower = result.OutputValues(2);
  const std::vector<double> upper = result.OutputValues(3);
  const std::vector<double> logse = result.OutputValues(4);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!(std::isnan(lower[i]) || lower[i] <= s[i])) Fail("a lower bound above the spectrum");
    if (nlhs >= 4 && !(std::isnan(upper[i]) || upper[i] >= s[i])) Fail("an upper bound below the spectrum");
    if (nlhs >= 4 && std::isnan(lower[i]) != std::isnan(upper[i])) Fail("only one bound NaN");
    if (nlhs >= 5 && !(std::isnan(logse[i]) || logse[i] >= 0)) Fail("a negative standard error");
    if (nlhs >= 5 && std::isnan(logse[i]) != std::isnan(lower[i])) Fail("a standard error without its bounds");
  }
}

std::vector<double> AllValues(const MexHost::CallResult& result) {
  std::vector<double> values;
  for (std::size_t slot = 0; slot < result.outputs.size(); ++slot) {
    const std::vector<double> plain = result.OutputValues(slot);
    values.insert(values.end(), plain.begin(), plain.end());
  }
  return values;
}

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const HostBalance balance;
  {
    Bytes bytes(data, size);
    static const int cOutputCounts[] = {0, 1, 2, 3, 4, 5, 5, 6};
    static const int cArgumentCounts[] = {2, 2, 3, 3, 3, 0, 1, 4};
    const DecodedCall call = DecodeCall(bytes, cOutputCounts, cArgumentCounts, Argument);
    const int nlhs = call.nlhs, nrhs = static_cast<int>(call.prhs.size());
    const std::vector<const mxArray*>& prhs = call.prhs;

    const MexHost::CallResult result = MexHost::Call(nlhs, prhs);
    if (!result.Clean()) Fail(result.Faults());
    if (result.failed) {
      if (result.error.empty()) Fail("empty error text");
      if (!StartsWith(result.identifier, "mem_pooled:")) Fail("an error without the module's identifier");
      // Only the jackknife's segment count is checked once the outputs exist.
      if (result.arraysCreated != 0 && !StartsWith(result.error, "Channel "))
        Fail("storage acquired before a failed check");
    } else if (!result.printed.empty()) {
      if (result.Output(0) || result.printCalls != 1) Fail("a version report with outputs");
    } else {
      for (const mxArray* argument : prhs)
        if (!FullRealDouble(argument)) Fail("an array that is not full real double accepted");
      if (nrhs == 3 && mxGetNumberOfElements(prhs[2]) > 1) Fail("a level that is not a scalar accepted");
      if (nrhs == 3 && mxGetNumberOfElements(prhs[2]) == 1 &&
          !(mxGetPr(prhs[2])[0] > 0 && mxGetPr(prhs[2])[0] < 1))
        Fail("a level outside (0, 1) accepted");
      const mwSize* dims = mxGetDimensions(prhs[0]);
      CheckOutputs(result, nlhs, dims[1]);
      // The spectrum is the same without the intervals.
      if (nlhs >= 3) {
        const MexHost::CallResult plain = MexHost::Call(1, prhs);
        if (plain.failed || !SameBits(plain.OutputValues(0), result.OutputValues(0)))
          Fail("the spectrum changes when the intervals are asked for");
      }
      // Any other shape gives what the same values give as samples x
      // channels x trials and a parameter row.
      if (mxGetNumberOfDimensions(prhs[0]) > 3 || mxGetM(prhs[1]) != 1 || mxGetNumberOfDimensions(prhs[1]) != 2) {
        std::size_t trials = 1;
        for (std::size_t d = 2; d < mxGetNumberOfDimensions(prhs[0]); ++d) trials *= dims[d];
        const std::size_t elements = mxGetNumberOfElements(prhs[0]);
        const double* samples = mxGetPr(prhs[0]);
        MexHost::ArrayPtr signal = MexHost::Full(
            mxDOUBLE_CLASS, {dims[0], dims[1], trials},
            std::vector<double>(samples, samples + (samples ? elements : 0)));
        MexHost::ArrayPtr parms = AsMatrix(prhs[1], true);
        std::vector<const mxArray*> arguments{signal.get(), parms.get()};
        if (nrhs == 3) arguments.push_back(prhs[2]);
        const MexHost::CallResult plain = MexHost::Call(nlhs, arguments);
        if (plain.failed || !SameBits(AllValues(plain), AllValues(result)))
          Fail("an N-D signal or a shaped parameter vector gives another result than its values as samples x "
               "channels x trials");
      }
    }
  }
  return 0;
}
