// The mem_pooled gateway:
// [spectrum, frequencies, lower, upper, logse] = mem_pooled(signal, parms, level).
// mem's spectrum of one model per channel pooled over the channel's trials
// and, within them, the runs of samples between NaNs (Burg's recursion over
// segments), and, when asked for, its jackknife intervals over those
// segments. signal is samples x channels x trials, further dimensions trials
// too; parms is mem's parameter vector. The engine checks and computes; this
// unit reads and makes the host's arrays and turns the engine's errors into
// the host's.
#include "mex.h"

#include "CallOptions.h"
#include "GatewayErrors.h"
#include "HostInterrupt.h"
#include "PrintVersion.h"
#include "engine/Engine.h"

#include <cstddef>
#include <limits>
#include <optional>

namespace {

const char* const cUsage =
    " -- The calling syntax is:\n"
    "[spectrum, frequencies, lower, upper, logse] = mem_pooled(signal, parms, level)\n"
    " with <signal> having dimensions samples x channels x trials (NaN samples are gaps;\n"
    " trials of unequal lengths padded with NaN to the longest),\n"
    " with <spectrum>, <lower>, <upper> and <logse> having dimensions bins x channels,\n"
    " with <level> the coverage of the intervals (optional, between 0 and 1; defaults to 0.95), and\n"
    " with <parms> being mem's vector of parameter values:\n"
    " model order,\n"
    " first bin center,\n"
    " last bin center,\n"
    " bin width,\n"
    " evaluations per bin,\n"
    " detrend option (optional, 0: none, 1: mean, 2: linear; defaults to none),\n"
    " sampling rate (optional, defaults to 1)";

const GatewayErrors::Identifiers cIds = GATEWAY_IDENTIFIERS("mem_pooled");

constexpr int cMinParameters = 5;
constexpr int cMaxOutputs = 5;
constexpr int cFirstInterval = 3;  // lower, upper and logse follow the frequencies

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (AnswerVersionRequest(__FILE__, nrhs, prhs, cIds.outOfMemory)) return;

  using GatewayErrors::UsageError;
  if (nrhs < 2 || nrhs > 3) UsageError(cIds.usage, "Two or three input arguments required", cUsage);
  if (nlhs > cMaxOutputs) UsageError(cIds.usage, "Too many output arguments", cUsage);

  // A sparse array's data is its nonzeros alone: read as full, it would be
  // read past its end.
  const mxArray* signal = prhs[0];
  const mxArray* parms = prhs[1];
  if (!mxIsDouble(signal) || mxIsComplex(signal)) UsageError(cIds.signalType, "Expected real double input signal", cUsage);
  if (mxIsSparse(signal)) mexErrMsgIdAndTxt(cIds.signalType, "%s", "The input signal is sparse: pass full(signal).");
  if (!mxIsDouble(parms) || mxIsComplex(parms))
    UsageError(cIds.parameters, "Expected real double parameter vector", cUsage);
  if (mxIsSparse(parms)) mexErrMsgIdAndTxt(cIds.parameters, "%s", "The parameter vector is sparse: pass full(parms).");
  // Checked here so that the message ends with this module's usage text.
  const std::size_t numParms = mxGetNumberOfElements(parms);
  if (numParms < cMinParameters) UsageError(cIds.parameters, "Expected at least 5 MEM parameter values", cUsage);
  // The level, checked whether or not the intervals are asked for; empty is
  // the default.
  Engine::Jackknife jackknife;
  if (nrhs > 2) {
    const mxArray* level = prhs[2];
    if (!mxIsDouble(level) || mxIsComplex(level) || mxGetNumberOfElements(level) > 1)
      UsageError(cIds.parameters, "Expected a real double scalar level", cUsage);
    if (mxIsSparse(level)) mexErrMsgIdAndTxt(cIds.parameters, "%s", "The level is sparse: pass full(level).");
    if (mxGetNumberOfElements(level) == 1) jackknife.level = mxGetPr(level)[0];
  }
  const bool intervals = nlhs >= cFirstInterval;

  // Samples x channels x trials: every dimension after the second counts
  // trials. An empty array's dimensions may multiply beyond what a count
  // holds: the count then stays at its largest, for the engine to refuse,
  // rather than wrapping round to a small one.
  const mwSize* dims = mxGetDimensions(signal);
  const std::size_t numDims = mxGetNumberOfDimensions(signal);
  const std::size_t numSamples = static_cast<std::size_t>(dims[0]);
  const std::size_t numChannels = static_cast<std::size_t>(dims[1]);
  constexpr std::size_t cMostTrials = std::numeric_limits<std::size_t>::max();
  std::size_t numTrials = 1;
  for (std::size_t d = 2; d < numDims; ++d) {
    const std::size_t extent = static_cast<std::size_t>(dims[d]);
    numTrials = extent != 0 && numTrials > cMostTrials / extent ? cMostTrials : numTrials * extent;
  }

  // Every other check is the engine's, on all the samples of a channel's
  // trials; its error leaves the try block before the host's error is raised,
  // since a host may leave this frame without unwinding it.
  std::optional<Engine::SpectrumCall> call;
  GatewayErrors::Message error;
  GatewayErrors::Catch(error, cIds, [&] {
    const Engine::SpectrumParameters parameters = Engine::ParametersFromVector(mxGetPr(parms), numParms);
    call.emplace(parameters, numSamples, numChannels, Engine::Pooling{numTrials}, jackknife,
                 CallOptions::WithHostPoll());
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

  // Each bound only where asked for: lower, upper, then logse.
  Engine::IntervalOutputs bounds;
  double** slots[] = {&bounds.lower, &bounds.upper, &bounds.logStandardError};
  for (int i = cFirstInterval; i <= nlhs; ++i) {
    plhs[i - 1] = mxCreateDoubleMatrix(bins, numChannels, mxREAL);
    *slots[i - cFirstInterval] = mxGetPr(plhs[i - 1]);
  }

  // Failures and the host's interrupt are handed on as in mem.
  if (numChannels > 0) mexAtExit(&Engine::StopWorkers);
  bool cancelled = false;
  GatewayErrors::Catch(error, cIds, [&] {
    const double* samples = mxGetPr(signal);
    double* spectrum = mxGetPr(spectrumArray);
    cancelled = (intervals ? call->Compute(samples, spectrum, bounds) : call->Compute(samples, spectrum)) ==
                Engine::Outcome::Cancelled;
  });
  error.RaiseIfAny();
  if (cancelled) HostInterrupt::Raise(cIds.interrupted);
}
