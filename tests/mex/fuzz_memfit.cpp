// Fuzz target: any argument list MATLAB could pass to memfit, decoded from
// bytes as for mem's target, one model per channel or pooled over trials.
// Whatever the input, the call ends normally or through the host's error
// call, creates arrays only for the requested outputs, succeeds only for full
// real double arrays and a whole maximum order below the sample count (of
// all trials, pooled), returns outputs of the documented shapes whose
// filters start with 1, whose powers are not negative and whose chosen
// orders lie in range, and for any shape gives exactly what the same values
// give as a matrix (pooled: as samples x channels x trials).
#include "FuzzInput.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace FuzzInput;

// Argument `position`: mostly a signal first, then scalars that the order
// and the detrend option accept or that sit on their bounds.
MexHost::ArrayPtr Argument(Bytes& bytes, int position) {
  const std::uint8_t selector = bytes.Byte();
  const std::size_t rows = bytes.Byte() % 40;
  const std::size_t columns = bytes.Byte() % 4;
  if (position == 0 && selector < 200) {
    std::vector<double> values(rows * columns);
    for (double& value : values) value = bytes.Value();
    return Array(bytes, Shape(bytes, rows, columns), values);
  }
  if (selector < 160) {
    const double value = selector < 100 ? static_cast<double>(selector % (position == 1 ? 12 : 3)) : bytes.Value();
    std::vector<std::size_t> dimensions{1, 1};
    const std::uint8_t layout = bytes.Byte();
    if (layout >= 232) dimensions = {1, 1, 1};
    return Array(bytes, dimensions, {value});
  }
  if (selector < 200) return MexHost::Double(0, selector % 2);
  if (selector < 230) {
    std::vector<double> values(rows * columns);
    for (double& value : values) value = bytes.Value();
    return Array(bytes, Shape(bytes, rows, columns), values);
  }
  return MexHost::String(selector % 2 ? "pooled" : "-v");
}

// The shapes of a successful call's outputs and the rules their values keep.
void CheckOutputs(const MexHost::CallResult& result, int nlhs, std::size_t rows, std::size_t channels,
                  std::size_t p, bool pooled) {
  const std::size_t expectedShapes[4][2] = {{channels, p + 1}, {channels, 1}, {p, channels}, {p + 1, channels}};
  const int outputs = nlhs > 1 ? nlhs : 1;
  for (int slot = 0; slot < 4 && slot < outputs; ++slot) {
    const mxArray* output = result.Output(static_cast<std::size_t>(slot));
    if (!output || !mxIsDouble(output) || mxGetM(output) != expectedShapes[slot][0] ||
        mxGetN(output) != expectedShapes[slot][1])
      Fail("an output of the wrong shape");
  }
  const std::vector<double> a = result.OutputValues(0);
  // A pooled channel with no usable sample, or with an Inf, is NaN throughout.
  for (std::size_t c = 0; c < channels; ++c)
    if (a[c] != 1.0 && !(pooled && std::isnan(a[c]))) Fail("a filter that does not start with 1");
  for (int slot : {1, 3})
    if (slot < outputs)
      for (double value : result.OutputValues(static_cast<std::size_t>(slot)))
        if (value < 0) Fail("a negative power");
  static const char* const cNames[] = {"FPE", "AIC", "AICc", "BIC", "HQ", "CIC"};
  for (int slot : {4, 5}) {
    if (slot >= outputs) continue;
    const mxArray* criteria = result.Output(static_cast<std::size_t>(slot));
    if (!criteria || !mxIsStruct(criteria) || mxGetNumberOfFields(criteria) != 6) Fail("criteria not a struct");
    for (const char* name : cNames) {
      const mxArray* field = MexHost::Field(criteria, name);
      if (!field || mxGetM(field) != (slot == 4 ? p + 1 : 1) || mxGetN(field) != channels)
        Fail("a criterion field of the wrong shape");
      if (slot == 5)
        for (double order : MexHost::Values(field))
          if (!std::isnan(order) && !(order >= 0 && order <= static_cast<double>(p) && order == std::floor(order)))
            Fail("a chosen order out of range");
    }
  }
  if (rows <= p) Fail("an order not below the sample count accepted");
}

// Every output value, the criteria's fields in their order.
std::vector<double> AllValues(const MexHost::CallResult& result) {
  std::vector<double> values;
  for (std::size_t slot = 0; slot < result.outputs.size(); ++slot) {
    const mxArray* output = result.Output(slot);
    if (output != nullptr && mxIsStruct(output)) {
      for (int f = 0; f < mxGetNumberOfFields(output); ++f) {
        const std::vector<double> field = MexHost::Values(MexHost::Field(output, mxGetFieldNameByNumber(output, f)));
        values.insert(values.end(), field.begin(), field.end());
      }
    } else {
      const std::vector<double> plain = MexHost::Values(output);
      values.insert(values.end(), plain.begin(), plain.end());
    }
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const HostBalance balance;
  {
    Bytes bytes(data, size);
    static const int cOutputCounts[] = {0, 1, 2, 4, 6, 6, 5, 7};
    static const int cArgumentCounts[] = {2, 2, 3, 3, 3, 0, 1, 4};
    const DecodedCall call = DecodeCall(bytes, cOutputCounts, cArgumentCounts, Argument);
    const int nlhs = call.nlhs, nrhs = static_cast<int>(call.prhs.size());
    const std::vector<const mxArray*>& prhs = call.prhs;

    const MexHost::CallResult result = MexHost::Call(nlhs, prhs);
    if (!result.Clean()) Fail(result.Faults());
    if (result.failed) {
      if (result.error.empty()) Fail("empty error text");
      if (result.arraysCreated != 0) Fail("storage acquired before a failed check");
    } else {
      for (std::size_t i = 0; i < prhs.size() && i < 3; ++i)
        if (!FullRealDouble(prhs[i])) Fail("an array that is not full real double accepted");
      if (nrhs == 4 && mxGetClassID(prhs[3]) != mxCHAR_CLASS) Fail("a fit that is not a text accepted");
      if (mxGetNumberOfElements(prhs[1]) != 1 || (nrhs == 3 && mxGetNumberOfElements(prhs[2]) > 1))
        Fail("a maximum order or detrend option that is not a scalar accepted");
      const double order = mxGetPr(prhs[1])[0];
      if (!(order >= 0 && order == std::floor(order))) Fail("an order that is not a whole number accepted");
      // Only 'pooled' is accepted as a fourth argument.
      const bool pooled = nrhs == 4;
      const mwSize* dims = mxGetDimensions(prhs[0]);
      const std::size_t dimensions = mxGetNumberOfDimensions(prhs[0]);
      std::size_t trials = 1;
      for (std::size_t d = 2; pooled && d < dimensions; ++d) trials *= dims[d];
      CheckOutputs(result, nlhs, mxGetM(prhs[0]) * trials, pooled ? dims[1] : mxGetN(prhs[0]),
                   static_cast<std::size_t>(order), pooled);
      // Any other shape gives what the same values give as a matrix, or
      // pooled as samples x channels x trials.
      if (dimensions != (pooled ? 3 : 2) || mxGetNumberOfDimensions(prhs[1]) != 2) {
        const std::size_t elements = mxGetNumberOfElements(prhs[0]);
        const double* samples = mxGetPr(prhs[0]);
        MexHost::ArrayPtr signal =
            pooled ? MexHost::Full(mxDOUBLE_CLASS, {dims[0], dims[1], trials},
                                   std::vector<double>(samples, samples + (samples ? elements : 0)))
                   : AsMatrix(prhs[0], false);
        MexHost::ArrayPtr maxOrder = MexHost::Row({order});
        std::vector<const mxArray*> plainArguments{signal.get(), maxOrder.get()};
        for (int i = 2; i < nrhs; ++i) plainArguments.push_back(prhs[i]);
        const MexHost::CallResult plain = MexHost::Call(nlhs, plainArguments);
        if (plain.failed || !SameBits(AllValues(plain), AllValues(result)))
          Fail(pooled ? "an N-D argument gives another result than its values as samples x channels x trials"
                      : "an N-D argument gives another result than its values as a matrix");
      }
    }
  }
  return 0;
}
