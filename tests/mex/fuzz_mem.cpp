// Fuzz target: any argument list MATLAB could pass to mem, decoded from bytes:
// values, and the array kind that holds them (every class, sparse storage,
// complex parts, N-D shapes). Whatever the input, the call ends normally or
// through the host's error call, releases every string, creates arrays only
// for the requested outputs, returns outputs of consistent shape, succeeds
// only for full real double arrays, and for any shape gives exactly what the
// same values give as a matrix.
#include "FuzzInput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace FuzzInput;

// Argument `position`: mostly a signal first and a parameter vector second.
MexHost::ArrayPtr Argument(Bytes& bytes, int position) {
  static const char* const cTexts[] = {"-v", "--version", "-V", "--VERSION", "x", "--v", "-version", ""};
  const std::uint8_t selector = bytes.Byte();
  const std::uint8_t kind = selector < 160 && position < 2 ? static_cast<std::uint8_t>(position == 0 ? 2 : 0)
                                                           : selector % 10;
  const std::size_t rows = bytes.Byte() % 40;
  const std::size_t columns = bytes.Byte() % 4;
  std::vector<double> values(rows * columns);
  switch (kind) {
    case 0:
    case 1: {  // a parameter-like vector
      static const std::size_t cLengths[] = {5, 6, 7, 8, 5, 6, 7, 4, 0, 2};
      std::vector<double> parms(cLengths[bytes.Byte() % 10]);
      for (std::size_t i = 0; i < parms.size(); ++i) parms[i] = MemParameter(bytes, i);
      const std::uint8_t layout = bytes.Byte();
      std::vector<std::size_t> dimensions{1, parms.size()};
      if (layout >= 192) dimensions = {parms.size(), 1};
      if (layout >= 224) dimensions = {1, 1, parms.size()};
      return Array(bytes, dimensions, parms);
    }
    case 2:
    case 3:
    case 8:
    case 9:
      for (double& value : values) value = bytes.Value();
      return Array(bytes, Shape(bytes, rows, columns), values);
    case 4: {
      std::vector<double> imaginary(values.size(), 1.0);
      return MexHost::ComplexDouble(rows, columns, values, imaginary);
    }
    case 5:
      return MexHost::Int32(rows, columns, std::vector<std::int32_t>(rows * columns, 3));
    case 6:
      return MexHost::String(cTexts[bytes.Byte() % 8]);
    default:
      return MexHost::Double(0, columns);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const HostBalance balance;
  {
    Bytes bytes(data, size);
    static const int cOutputCounts[] = {0, 1, 2, 2, 1, 2, 3, 1};
    static const int cArgumentCounts[] = {2, 2, 2, 2, 2, 0, 1, 3};
    const DecodedCall call = DecodeCall(bytes, cOutputCounts, cArgumentCounts, Argument);
    const int nlhs = call.nlhs;
    const std::vector<const mxArray*>& prhs = call.prhs;

    const MexHost::CallResult result = MexHost::Call(nlhs, prhs);
    if (!result.Clean()) Fail(result.Faults());
    if (result.failed) {
      if (result.error.empty()) Fail("empty error text");
    } else if (!result.printed.empty()) {
      if (result.Output(0) || result.printCalls != 1) Fail("version report with outputs");
    } else {
      const mxArray* spectrum = result.Output(0);
      if (!spectrum || !mxIsDouble(spectrum) || mxIsComplex(spectrum)) Fail("no real spectrum");
      if (mxGetM(spectrum) < 1 || mxGetN(spectrum) != mxGetN(prhs[0])) Fail("spectrum of wrong shape");
      for (double value : result.OutputValues(0))
        if (value < 0) Fail("negative power");
      const mxArray* frequencies = result.Output(1);
      if ((frequencies != nullptr) != (nlhs == 2)) Fail("frequencies without two outputs, or missing");
      if (frequencies && (mxGetM(frequencies) != mxGetM(spectrum) || mxGetN(frequencies) != 1))
        Fail("frequencies of wrong shape");
      if (!FullRealDouble(prhs[0]) || !FullRealDouble(prhs[1])) Fail("an array that is not full real double accepted");
      // Any other shape gives what the same values give as a matrix and a row.
      if (mxGetNumberOfDimensions(prhs[0]) != 2 || mxGetM(prhs[1]) != 1 ||
          mxGetNumberOfDimensions(prhs[1]) != 2) {
        MexHost::ArrayPtr signal = AsMatrix(prhs[0], false), parms = AsMatrix(prhs[1], true);
        const MexHost::CallResult plain = MexHost::Call(nlhs, {signal.get(), parms.get()});
        if (plain.failed || !SameBits(plain.OutputValues(0), result.OutputValues(0)) ||
            !SameBits(plain.OutputValues(1), result.OutputValues(1)))
          Fail("an N-D signal or a shaped parameter vector gives another result than its values as a matrix");
      }
    }
  }
  return 0;
}
