// The mem gateway: [spectrum, frequencies] = mem(signal, parms).
// Each column of signal is a channel; each channel gets its maximum-entropy
// power spectrum over a grid of equally spaced frequency bins. The engine
// checks and computes; this unit reads and makes the host's arrays and turns
// the engine's errors into the host's.
#include "mex.h"

#include "CallOptions.h"
#include "GatewayErrors.h"
#include "HostInterrupt.h"
#include "PrintVersion.h"
#include "engine/Engine.h"

#include <cstddef>
#include <iostream>  // this unit's standard stream initialisation object
#include <optional>

namespace {

const GatewayErrors::Identifiers cIds = GATEWAY_IDENTIFIERS("mem");

const char* const cSparseSignal = "The input signal is sparse: pass full(signal).";
const char* const cSparseParms = "The parameter vector is sparse: pass full(parms).";

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (AnswerVersionRequest(__FILE__, nrhs, prhs, cIds.outOfMemory)) return;

  using GatewayErrors::UsageError;
  if (nrhs != 2) UsageError(cIds.usage, "Two input arguments required", Engine::cMemUsage);
  if (nlhs > 2) UsageError(cIds.usage, "Too many output arguments", Engine::cMemUsage);

  const mxArray* signal = prhs[0];
  const mxArray* parms = prhs[1];
  const std::size_t numSamples = mxGetM(signal);
  const std::size_t numChannels = mxGetN(signal);
  const std::size_t numParms = mxGetNumberOfElements(parms);

  // A sparse array's data is its nonzeros alone: read as full, it would be
  // read past its end.
  if (!mxIsDouble(signal) || mxIsComplex(signal))
    UsageError(cIds.signalType, "Expected real double input signal", Engine::cMemUsage);
  if (mxIsSparse(signal)) mexErrMsgIdAndTxt(cIds.signalType, "%s", cSparseSignal);
  if (!mxIsDouble(parms) || mxIsComplex(parms))
    UsageError(cIds.parameters, "Expected real double parameter vector", Engine::cMemUsage);
  if (mxIsSparse(parms)) mexErrMsgIdAndTxt(cIds.parameters, "%s", cSparseParms);

  // Every other check is the engine's; its error leaves the try block before
  // the host's error is raised, since a host may leave this frame without
  // unwinding it.
  std::optional<Engine::SpectrumCall> call;
  GatewayErrors::Message error;
  GatewayErrors::Catch(error, cIds, [&] {
    const Engine::SpectrumParameters parameters = Engine::ParametersFromVector(mxGetPr(parms), numParms);
    call.emplace(parameters, numSamples, numChannels, CallOptions::WithHostPoll());
  });
  error.RaiseIfAny();

  const std::size_t bins = call->NumBins();
  mxArray* spectrumArray = mxCreateDoubleMatrix(bins, numChannels, mxREAL);
  plhs[0] = spectrumArray;
  if (nlhs >= 2) {
    plhs[1] = mxCreateDoubleMatrix(bins, 1, mxREAL);
    double* frequencies = mxGetPr(plhs[1]);
    HostInterrupt::WritePolled(bins, cIds.interrupted, [&](std::size_t i) { frequencies[i] = call->Frequency(i); });
  }

  // The host's interrupt is handed on once every worker has stopped, so that
  // no buffer is left half-written. The host stops and joins the workers
  // before it unloads the module.
  if (numChannels > 0) mexAtExit(&Engine::StopWorkers);
  bool cancelled = false;
  GatewayErrors::Catch(error, cIds, [&] {
    cancelled = call->Compute(mxGetPr(signal), mxGetPr(spectrumArray)) == Engine::Outcome::Cancelled;
  });
  error.RaiseIfAny();
  if (cancelled) HostInterrupt::Raise(cIds.interrupted);
}
