// What the gateways' fuzz targets share: argument arrays of every kind MATLAB
// could pass, decoded from bytes (values, every class, sparse storage, complex
// parts, N-D shapes), and the checks of their results.
#ifndef MEM_TESTS_MEX_FUZZINPUT_H
#define MEM_TESTS_MEX_FUZZINPUT_H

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

namespace FuzzInput {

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

 private:
  const std::uint8_t* mData;
  std::size_t mSize;
  std::size_t mPosition = 0;
};

// The dimensions for `columns` columns of `rows` rows, as drawn: mostly two,
// sometimes the columns spread over trailing dimensions, which the hosts
// count as columns.
inline std::vector<std::size_t> Shape(Bytes& bytes, std::size_t rows, std::size_t columns) {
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
inline MexHost::ArrayPtr Array(Bytes& bytes, const std::vector<std::size_t>& dimensions, std::vector<double> values) {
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

inline bool FullRealDouble(const mxArray* array) {
  return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

// The same values as the plain matrix and row the gateway describes.
inline MexHost::ArrayPtr AsMatrix(const mxArray* array, bool row) {
  const std::size_t elements = mxGetNumberOfElements(array);
  const double* data = mxGetPr(array);
  const std::vector<double> values(data, data + (data ? elements : 0));
  return row ? MexHost::Double(1, elements, values) : MexHost::Double(mxGetM(array), mxGetN(array), values);
}

inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
  std::abort();
}

// One call decoded from bytes: the number of outputs and of arguments, each
// drawn from its table, then each argument by argument(bytes, position).
struct DecodedCall {
  int nlhs;
  std::vector<MexHost::ArrayPtr> arrays;
  std::vector<const mxArray*> prhs;
};

template <class Argument>
DecodedCall DecodeCall(Bytes& bytes, const int (&outputCounts)[8], const int (&argumentCounts)[8],
                       Argument argument) {
  DecodedCall call;
  call.nlhs = outputCounts[bytes.Byte() % 8];
  const int nrhs = argumentCounts[bytes.Byte() % 8];
  for (int i = 0; i < nrhs; ++i) {
    call.arrays.push_back(argument(bytes, i));
    call.prhs.push_back(call.arrays.back().get());
  }
  return call;
}

// Fails unless the host holds as many arrays and strings when this goes as
// when it came. The host stops at 128 MiB per array, as a host with little
// memory would.
// Mostly a value that position i of mem's parameter vector accepts.
inline double MemParameter(Bytes& bytes, std::size_t i) {
  const std::uint8_t byte = bytes.Byte();
  if (byte < 64) return bytes.Value();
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

class HostBalance {
 public:
  HostBalance() : mArrays(MexHost::LiveArrays()), mStrings(MexHost::OutstandingStrings()) {
    MexHost::SetArrayElementLimit(std::size_t(1) << 24);
  }
  HostBalance(const HostBalance&) = delete;
  HostBalance& operator=(const HostBalance&) = delete;
  ~HostBalance() {
    if (MexHost::LiveArrays() != mArrays) Fail("host arrays left behind");
    if (MexHost::OutstandingStrings() != mStrings) Fail("host strings left behind");
  }

 private:
  std::size_t mArrays, mStrings;
};

}  // namespace FuzzInput

#endif  // MEM_TESTS_MEX_FUZZINPUT_H
