// The mem gateway: [spectrum, frequencies] = mem(signal, parms).
// Each column of signal is a channel; each channel gets its maximum-entropy
// power spectrum over a grid of equally spaced frequency bins.
#include "mex.h"

#include "ChannelGroups.h"
#include "GuardedCompute.h"
#include "HostInterrupt.h"
#include "PrintVersion.h"
#include "Settings.h"
#include "signal/BatchSpectrum.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iostream>  // this unit's standard stream initialisation object
#include <exception>
#include <limits>
#include <new>

namespace {

const double eps = std::numeric_limits<double>::epsilon();

const char* const cUsage =
    " -- The calling syntax is:\n"
    "[spectrum, frequencies] = mem(signal, parms)\n"
    " with <signal> and <spectrum> having dimensions channels x values, and\n"
    " with <parms> being a vector of parameter values:\n"
    " model order,\n"
    " first bin center,\n"
    " last bin center,\n"
    " bin width,\n"
    " evaluations per bin,\n"
    " detrend option (optional, 0: none, 1: mean, 2: linear; defaults to none),\n"
    " frequency (optional, defaults to 1)";

const char* const cSparseSignal = "The input signal is sparse: pass full(signal).";
const char* const cSparseParms = "The parameter vector is sparse: pass full(parms).";

// Bounds on what one call builds, so that no parameter vector makes the module
// ask for absurd amounts of memory: the evaluation grid holds one complex point
// per evaluation (16 bytes each, 1 GiB at the bound), and the spectrum is
// refused only if it is both beyond 2 GiB and larger than the signal itself.
const long long cMaxEvaluationPoints = 1LL << 26;
const std::size_t cMaxSpectrumValues = std::size_t(1) << 28;

enum DetrendOption { cNoDetrend = 0, cMeanDetrend = 1, cLinearDetrend = 2 };

constexpr const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// Truncation toward zero; NaN, infinities and anything whose truncation lies
// outside the 32-bit range become the most negative value.
int ToInt32(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int>(value);
  return std::numeric_limits<int>::min();
}

// The message is built on the stack: a host may leave this frame without
// unwinding it, and nothing must be left allocated then.
void UsageError(const char* prefix) {
  char message[1024];
  std::snprintf(message, sizeof message, "%s%s", prefix, cUsage);
  mexErrMsgTxt(message);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Only std::bad_alloc is caught here: the host's own error must pass untouched.
  bool versionPrinted = false;
  bool outOfMemory = false;
  try {
    versionPrinted = PrintVersion(BaseName(__FILE__), nrhs, prhs);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (outOfMemory) mexErrMsgTxt("Out of memory while printing the version report.");
  if (versionPrinted) return;

  if (nrhs != 2) UsageError("Two input arguments required");
  if (nlhs > 2) UsageError("Too many output arguments");

  const mxArray* signal = prhs[0];
  const mxArray* parms = prhs[1];
  const std::size_t numSamples = mxGetM(signal);
  const std::size_t numChannels = mxGetN(signal);
  const std::size_t numParms = mxGetNumberOfElements(parms);

  // A sparse array's data is its nonzeros alone: read as full, it would be
  // read past its end.
  if (!mxIsDouble(signal) || mxIsComplex(signal)) UsageError("Expected real double input signal");
  if (mxIsSparse(signal)) mexErrMsgTxt(cSparseSignal);
  if (!mxIsDouble(parms) || mxIsComplex(parms)) UsageError("Expected real double parameter vector");
  if (mxIsSparse(parms)) mexErrMsgTxt(cSparseParms);
  if (numParms < 5) UsageError("Expected at least 5 MEM parameter values");

  const double* parm = mxGetPr(parms);
  const int modelOrder = ToInt32(parm[0]);
  double firstBinCenter = parm[1];
  double lastBinCenter = parm[2];
  double binWidth = parm[3];
  const int evaluationsPerBin = ToInt32(parm[4]);
  const int detrendOption = numParms > 5 ? ToInt32(parm[5]) : cNoDetrend;
  const double samplingRate = numParms > 6 ? parm[6] : 1.0;

  // From here on frequencies are in cycles per sample.
  firstBinCenter /= samplingRate;
  lastBinCenter /= samplingRate;
  binWidth /= samplingRate;

  if (modelOrder >= 0 && numSamples <= static_cast<std::size_t>(modelOrder))
    mexErrMsgTxt("The number of input samples must exceed the model order.");
  if (binWidth <= 0 || binWidth > 0.5)
    mexErrMsgTxt("Bin width must be between 0 and half the sampling rate.");
  if (firstBinCenter < 0 || firstBinCenter > 0.5)
    mexErrMsgTxt("First bin center must be between 0 and half the sampling rate.");
  if (firstBinCenter > lastBinCenter || lastBinCenter > 0.5)
    mexErrMsgTxt("Last bin center must be between firstBinCenter and half the sampling rate.");
  if (evaluationsPerBin < 1)
    mexErrMsgTxt("There must be at least 1 evaluation per bin.");
  if (detrendOption != cNoDetrend && detrendOption != cMeanDetrend && detrendOption != cLinearDetrend)
    mexErrMsgTxt("Unknown detrend option.");

  // What the checks above let through but the computation cannot take.
  if (modelOrder < 0)
    mexErrMsgTxt("Model order must be between 0 and 2147483647.");
  if (std::isnan(firstBinCenter) || std::isnan(lastBinCenter) || std::isnan(binWidth))
    mexErrMsgTxt("Bin centers, bin width and sampling rate must not be NaN, and the sampling rate must not be 0.");

  // With finite values in range the count is at least 1; only a bin width tiny
  // against the span of bin centres carries it out of the 32-bit range.
  const int numBins = ToInt32(std::floor((lastBinCenter - firstBinCenter + eps) / binWidth + 1));
  if (numBins < 1)
    mexErrMsgTxt("Bin width is too small for the range of bin centers.");
  if (static_cast<long long>(numBins) * evaluationsPerBin > cMaxEvaluationPoints)
    mexErrMsgTxt("Too many evaluation points: bins times evaluations per bin must not exceed 67108864.");
  const std::size_t bins = static_cast<std::size_t>(numBins);
  if (numChannels > 0 && bins > cMaxSpectrumValues / numChannels && bins > numSamples)
    mexErrMsgTxt("The spectrum would be too large: it may hold at most 268435456 values, or as many as the input signal.");

  // How to compute, from the environment: checked with the arguments, before
  // anything is created.
  char settingError[256] = "";
  ComputeSettings settings;
  if (!SettingsFromEnvironment(settings, settingError)) mexErrMsgTxt(settingError);

  mxArray* spectrumArray = mxCreateDoubleMatrix(bins, numChannels, mxREAL);
  plhs[0] = spectrumArray;
  if (nlhs >= 2) {
    plhs[1] = mxCreateDoubleMatrix(bins, 1, mxREAL);
    double* frequencies = mxGetPr(plhs[1]);
    for (int i = 0; i < numBins; ++i)
      frequencies[i] = (static_cast<double>(i) * binWidth + firstBinCenter) * samplingRate;
  }

  double* spectrum = mxGetPr(spectrumArray);
  const double* samples = mxGetPr(signal);

  // Whatever escapes the numeric code becomes a host error (GuardedCompute).
  // The host's interrupt is handed on the same way, once every worker has
  // stopped, so that no buffer is left half-written. The host stops and joins
  // the workers before it unloads the module.
  if (numChannels > 0) mexAtExit(&ChannelGroups::StopWorkers);
  char failure[512] = "";
  bool cancelled = false;
  GuardedCompute(
      [&] {
        // Without channels there is nothing to compute and no grid to build.
        if (numChannels == 0) return;
        const Batch::Plan plan(numSamples, modelOrder, detrendOption, firstBinCenter, binWidth, numBins,
                               evaluationsPerBin);
        cancelled = ChannelGroups::Compute(plan, samples, numChannels, spectrum, *settings.kernel,
                                           settings.automaticPath, settings.threads,
                                           ChannelGroups::HostInterruptPoll()) == ChannelGroups::Outcome::Cancelled;
      },
      "computing the spectrum", failure);
  if (failure[0] != '\0') mexErrMsgTxt(failure);
  if (cancelled) HostInterrupt::Raise();
}
