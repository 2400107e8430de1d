// The memfit gateway: [a, g2, k, e, crit, order] = memfit(signal, maxorder, detrend, fit).
// Each column of signal is a channel; each channel gets the Burg model that
// mem fits to it, the model's error power after every stage, and the
// order-selection criteria over the orders 0 .. maxorder.
#include "mex.h"

#include "CallOptions.h"
#include "GatewayErrors.h"
#include "HostInterrupt.h"
#include "engine/Engine.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

const char* const cUsage =
    " -- The calling syntax is:\n"
    "[a, g2, k, e, crit, order] = memfit(signal, maxorder, detrend, fit)\n"
    " with <signal> holding one channel per column,\n"
    " <maxorder> the largest model order (a whole number, less than the number of samples), and\n"
    " <detrend> the detrend option (optional, 0: none, 1: mean, 2: linear; defaults to none), and\n"
    " <fit> 'pooled' for one model per channel over its trials and the runs between NaNs (optional)";

const GatewayErrors::Identifiers cIds = GATEWAY_IDENTIFIERS("memfit");

const double cNoDetrend = 0;
const int cMaxOutputs = 6;

// A scalar argument's value after the checks every argument gets: a real
// full double with one element. Empty, where `emptyAllowed`, is `fallback`.
double ScalarArgument(const mxArray* argument, const char* typeError, const char* sparseError, bool emptyAllowed,
                      double fallback) {
  if (!mxIsDouble(argument) || mxIsComplex(argument)) GatewayErrors::UsageError(cIds.parameters, typeError, cUsage);
  if (mxIsSparse(argument)) mexErrMsgIdAndTxt(cIds.parameters, "%s", sparseError);
  const std::size_t elements = mxGetNumberOfElements(argument);
  if (elements == 0 && emptyAllowed) return fallback;
  if (elements != 1) GatewayErrors::UsageError(cIds.parameters, typeError, cUsage);
  return mxGetPr(argument)[0];
}

// A struct of the four criteria's fields, each `rows` x `columns`, with their data.
mxArray* CriterionStruct(std::size_t rows, std::size_t columns, double* (&data)[Engine::cNumCriteria]) {
  const char* names[Engine::cNumCriteria];
  for (int i = 0; i < Engine::cNumCriteria; ++i) names[i] = Engine::cCriterionNames[i];
  mxArray* result = mxCreateStructMatrix(1, 1, Engine::cNumCriteria, names);
  for (int i = 0; i < Engine::cNumCriteria; ++i) {
    mxArray* field = mxCreateDoubleMatrix(rows, columns, mxREAL);
    mxSetField(result, 0, names[i], field);
    data[i] = mxGetPr(field);
  }
  return result;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using GatewayErrors::UsageError;
  if (nrhs < 2 || nrhs > 4) UsageError(cIds.usage, "Two to four input arguments required", cUsage);
  if (nlhs > cMaxOutputs) UsageError(cIds.usage, "Too many output arguments", cUsage);

  // A sparse array's data is its nonzeros alone: read as full, it would be
  // read past its end.
  const mxArray* signal = prhs[0];
  if (!mxIsDouble(signal) || mxIsComplex(signal)) UsageError(cIds.signalType, "Expected real double input signal", cUsage);
  if (mxIsSparse(signal)) mexErrMsgIdAndTxt(cIds.signalType, "%s", "The input signal is sparse: pass full(signal).");
  const std::size_t numSamples = mxGetM(signal);

  // The engine's checks, each right after the host's checks of its argument;
  // errors leave the try block before the host's error is raised.
  GatewayErrors::Message error;
  int maxOrder = 0;
  const double orderValue = ScalarArgument(prhs[1], "Expected a real double scalar maximum order",
                                           "The maximum order is sparse: pass full(maxorder).", false, 0);
  GatewayErrors::Catch(error, cIds, [&] { maxOrder = Engine::CheckedMaxOrder(orderValue); });
  error.RaiseIfAny();

  int detrendOption = 0;
  const double detrendValue =
      nrhs > 2 ? ScalarArgument(prhs[2], "Expected a real double scalar detrend option",
                                "The detrend option is sparse: pass full(detrend).", true, cNoDetrend)
               : cNoDetrend;
  GatewayErrors::Catch(error, cIds, [&] { detrendOption = Engine::CheckedDetrend(detrendValue); });
  error.RaiseIfAny();

  // Pooled: samples x channels x trials, further dimensions trials too.
  bool pooled = false;
  if (nrhs > 3) {
    bool known = false;
    if (mxGetClassID(prhs[3]) == mxCHAR_CLASS && mxGetNumberOfElements(prhs[3]) == 6) {
      char* mode = mxArrayToString(prhs[3]);
      known = mode != nullptr && std::strcmp(mode, "pooled") == 0;
      if (mode != nullptr) mxFree(mode);
    }
    if (!known)
      mexErrMsgIdAndTxt(cIds.parameters, "%s", "The fit must be 'pooled', or left out for one model per channel.");
    pooled = true;
  }
  const mwSize* dims = mxGetDimensions(signal);
  const std::size_t numDims = mxGetNumberOfDimensions(signal);
  const std::size_t numChannels = pooled ? static_cast<std::size_t>(dims[1]) : mxGetN(signal);
  // An empty array's dimensions may multiply beyond what a count holds: the
  // count then stays at its largest, for the engine to refuse, rather than
  // wrapping round to a small one.
  constexpr std::size_t cMostTrials = std::numeric_limits<std::size_t>::max();
  std::size_t numTrials = 1;
  for (std::size_t d = 2; pooled && d < numDims; ++d) {
    const std::size_t extent = static_cast<std::size_t>(dims[d]);
    numTrials = extent != 0 && numTrials > cMostTrials / extent ? cMostTrials : numTrials * extent;
  }
  std::optional<Engine::FitCall> call;
  GatewayErrors::Catch(error, cIds, [&] {
    if (pooled)
      call.emplace(maxOrder, detrendOption, numSamples, numChannels, Engine::Pooling{numTrials},
                   CallOptions::WithHostPoll());
    else
      call.emplace(maxOrder, detrendOption, numSamples, numChannels, CallOptions::WithHostPoll());
  });
  error.RaiseIfAny();

  // Every output is at most (maxorder + 1) x channels, no larger than the
  // signal itself. Those not asked for are not made; the criteria come from
  // the stage powers, an output before them.
  const int outputs = nlhs > 1 ? nlhs : 1;
  const std::size_t p = static_cast<std::size_t>(maxOrder);
  const std::size_t orders = p + 1;
  Batch::ModelOutputs models = {};
  plhs[0] = mxCreateDoubleMatrix(numChannels, orders, mxREAL);
  models.filter = {mxGetPr(plhs[0]), 1, numChannels};
  if (outputs >= 2) {
    plhs[1] = mxCreateDoubleMatrix(numChannels, 1, mxREAL);
    models.finalPower = {mxGetPr(plhs[1]), 1, 0};
  }
  if (outputs >= 3) {
    plhs[2] = mxCreateDoubleMatrix(p, numChannels, mxREAL);
    models.reflections = {mxGetPr(plhs[2]), p, 1};
  }
  if (outputs >= 4) {
    plhs[3] = mxCreateDoubleMatrix(orders, numChannels, mxREAL);
    models.stagePowers = {mxGetPr(plhs[3]), orders, 1};
  }
  double* criteria[Engine::cNumCriteria] = {};
  double* selected[Engine::cNumCriteria] = {};
  if (outputs >= 5) plhs[4] = CriterionStruct(orders, numChannels, criteria);
  // The orders are chosen on the powers of the fully normalised channels, so
  // that the units of the samples cannot tip a near tie: the same orders at
  // every power-of-two scale. Host memory, which the host frees with the
  // call's other arrays if the call ends in an error.
  mxArray* unitFree = nullptr;
  if (outputs >= 6) {
    plhs[5] = CriterionStruct(1, numChannels, selected);
    unitFree = mxCreateDoubleMatrix(orders, numChannels, mxREAL);
    models.unitFreeStagePowers = {mxGetPr(unitFree), orders, 1};
  }

  // Failures and the host's interrupt are handed on as in mem.
  if (numChannels > 0) mexAtExit(&Engine::StopWorkers);
  bool cancelled = false;
  GatewayErrors::Catch(error, cIds, [&] {
    cancelled = call->Fit(mxGetPr(signal), models) == Engine::Outcome::Cancelled;
  });
  error.RaiseIfAny();
  if (cancelled) HostInterrupt::Raise(cIds.interrupted, "Interrupted while fitting the models.");

  if (criteria[0] != nullptr && !pooled)
    Engine::SelectOrders(numSamples, maxOrder, numChannels, models.stagePowers.data, models.unitFreeStagePowers.data,
                         criteria, selected);
  if (criteria[0] != nullptr && pooled)
    Engine::SelectPooledOrders(mxGetPr(signal), numSamples, numChannels, numTrials, maxOrder, models.stagePowers.data,
                               models.unitFreeStagePowers.data, criteria, selected);
  if (unitFree != nullptr) mxDestroyArray(unitFree);
}
