// Fuzz target: any argument list MATLAB could pass to mem, decoded from bytes:
// values, and the array kind that holds them (every class, sparse storage,
// complex parts, N-D shapes). Whatever the input, the call ends normally or
// through the host's error call, releases every string, creates arrays only
// for the requested outputs, returns outputs of consistent shape, succeeds
// only for full real double arrays, and for any shape gives exactly what the
// same values give as a matrix.
#include "MexHost.h"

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

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

  std::uint8_t Byte() { return mPosition < mSize ? mData[mPosition++] : 0; }

  // Mostly values that sit on the gateway's boundaries, sometimes any double.
  double Value() {
    static const double cValues[] = {
        0, -0.0, 0.5, 1, 2, 0.1, 0.25, 0.3, -1, -0.5, 2.7, 3, 9.9, 16, 8, 30, 160, 256,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 1e-300, 5e-324, 1e-9, 0.5 / 2147483648.0,
        2147483647, 2147483648.0, -2147483649.0, 1e10, 67108865, 0.5000001, 1e-3};
    const std::uint8_t selector = Byte();
    const std::size_t count = sizeof cValues / sizeof cValues[0];
    if (selector < count) return cValues[selector];
    if (selector < 128) return (selector % 16) / 32.0;      // inside the valid band
    if (selector < 240) return static_cast<double>(selector % 8);  // orders, options, counts
    double value = 0;
    std::uint8_t raw[sizeof value];
    for (std::uint8_t& byte : raw) byte = Byte();
    std::memcpy(&value, raw, sizeof value);
    return value;
  }

  // Mostly a value that position i of a parameter vector accepts.
  double Parameter(std::size_t i) {
    const std::uint8_t byte = Byte();
    if (byte < 64) return Value();
    const double step = (byte % 16) / 32.0;  // 0 to 0.47
    switch (i) {
      case 0: return byte % 8;
      case 1: return step;
      case 2: return std::min(0.5, step + 0.25);
      case 3: return step / 4 + 1.0 / 64;
      case 4: return 1 + byte % 4;
      case 5: return byte % 3;
      default: return (byte & 1) ? 1.0 : 2.0;
    }
  }

 private:
  const std::uint8_t* mData;
  std::size_t mSize;
  std::size_t mPosition = 0;
};

// The dimensions for `columns` columns of `rows` rows, as drawn: mostly two,
// sometimes the columns spread over trailing dimensions, which the hosts
// count as columns.
std::vector<std::size_t> Shape(Bytes& bytes, std::size_t rows, std::size_t columns) {
  const std::uint8_t layout = bytes.Byte();
  if (layout < 200) return {rows, columns};
  if (layout < 216) return {rows, 1, columns};
  if (layout < 232) return {rows, columns, 1, 1};
  if (layout < 248 && columns % 2 == 0) return {rows, 2, columns / 2};
  return {rows, columns, 0};
}

// The array kind of a host: mostly a full real double array of the values,
// sometimes the same values stored sparse, made complex, or converted to
// another class; sometimes an array the module may not look into at all.
MexHost::ArrayPtr Array(Bytes& bytes, const std::vector<std::size_t>& dimensions, std::vector<double> values) {
  std::size_t elements = 1;
  for (std::size_t extent : dimensions) elements *= extent;
  if (elements != values.size()) values.clear();  // a trailing dimension of 0
  static const mxClassID cClasses[] = {mxSINGLE_CLASS, mxINT8_CLASS,   mxUINT8_CLASS, mxINT16_CLASS,
                                       mxUINT16_CLASS, mxINT32_CLASS,  mxUINT32_CLASS, mxINT64_CLASS,
                                       mxUINT64_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS};
  static const mxClassID cOpaque[] = {mxCELL_CLASS, mxSTRUCT_CLASS, mxFUNCTION_CLASS};
  const std::uint8_t kind = bytes.Byte();
  const bool matrix = dimensions.size() == 2;
  if (kind < 176) return MexHost::Full(mxDOUBLE_CLASS, dimensions, values);
  if (kind < 192 && matrix) return MexHost::SparseOf(mxDOUBLE_CLASS, dimensions[0], dimensions[1], values);
  if (kind < 196 && matrix) return MexHost::SparseOf(mxLOGICAL_CLASS, dimensions[0], dimensions[1], values);
  if (kind < 200 && matrix)
    return MexHost::SparseOf(mxDOUBLE_CLASS, dimensions[0], dimensions[1], values, mxCOMPLEX);
  if (kind < 216) {
    std::vector<double> imaginary(values.size(), kind < 208 ? 0.0 : 1.0);
    return MexHost::Complex(kind % 2 ? mxSINGLE_CLASS : mxDOUBLE_CLASS, dimensions, values, imaginary);
  }
  if (kind < 240) return MexHost::Full(cClasses[kind % 11], dimensions, values);
  if (kind < 248) return MexHost::Opaque(cOpaque[kind % 3], dimensions);
  // A sparse array far larger than its storage, as sparse(100000, 64) with a few entries.
  static const std::size_t cExtents[] = {0, 1, 7, 64, 100000, std::size_t(1) << 31};
  const std::size_t rows = cExtents[bytes.Byte() % 6], columns = cExtents[bytes.Byte() % 5];
  std::vector<MexHost::SparseEntry> entries;
  for (std::uint8_t n = bytes.Byte() % 4; n > 0 && rows > 0 && columns > 0; --n)
    entries.push_back({bytes.Byte() % rows, bytes.Byte() % columns, bytes.Value(), 0});
  return MexHost::Sparse(mxDOUBLE_CLASS, rows, columns, entries);
}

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
      for (std::size_t i = 0; i < parms.size(); ++i) parms[i] = bytes.Parameter(i);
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

bool FullRealDouble(const mxArray* array) {
  return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

// The same values as the plain matrix and row the gateway describes.
MexHost::ArrayPtr AsMatrix(const mxArray* array, bool row) {
  const std::size_t elements = mxGetNumberOfElements(array);
  const double* data = mxGetPr(array);
  const std::vector<double> values(data, data + (data ? elements : 0));
  return row ? MexHost::Double(1, elements, values) : MexHost::Double(mxGetM(array), mxGetN(array), values);
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_mem: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The host stops at 128 MiB per array, as a host with little memory would.
  MexHost::SetArrayElementLimit(std::size_t(1) << 24);
  const std::size_t arraysBefore = MexHost::LiveArrays();
  const std::size_t stringsBefore = MexHost::OutstandingStrings();
  {
    Bytes bytes(data, size);
    static const int cOutputCounts[] = {0, 1, 2, 2, 1, 2, 3, 1};
    const int nlhs = cOutputCounts[bytes.Byte() % 8];
    static const int cArgumentCounts[] = {2, 2, 2, 2, 2, 0, 1, 3};
    const int nrhs = cArgumentCounts[bytes.Byte() % 8];
    std::vector<MexHost::ArrayPtr> arguments;
    std::vector<const mxArray*> prhs;
    for (int i = 0; i < nrhs; ++i) {
      arguments.push_back(Argument(bytes, i));
      prhs.push_back(arguments.back().get());
    }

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
  if (MexHost::LiveArrays() != arraysBefore) Fail("host arrays left behind");
  if (MexHost::OutstandingStrings() != stringsBefore) Fail("host strings left behind");
  return 0;
}
