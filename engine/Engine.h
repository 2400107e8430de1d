// The spectra and fitted models of many channels, on every instruction-set
// path and thread of the machine, for any host: a request in, the results
// out, every argument error and failure as an Engine::Error with its text.
// It knows nothing of the host's arrays, errors or interrupts; a front end
// (the MEX gateways, a Python binding, a C++ program) turns its own arrays
// into the layout below and the errors into its own.
//
// Any number of threads may call at once, each getting the bits it gets
// alone: one call at a time spreads over the worker threads, and a call made
// meanwhile computes on its own thread. A process may fork at any time, if
// not from inside a call's own poll: the workers stop before the fork (once
// the call that has them ends) and start again at the next call, in parent
// and child alike.
//
// Layout: channel c of a signal of numSamples x numChannels is the
// numSamples doubles at samples + c * numSamples (column-major, as MATLAB
// stores a samples x channels matrix, or row-major channels x samples, as
// NumPy stores an array with time last).
#ifndef MEM_ENGINE_ENGINE_H
#define MEM_ENGINE_ENGINE_H

#include "signal/ModelOutputs.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

// The engine is a shared library (one worker pool for every module of a
// process); only what is marked so is its interface. A build that compiles
// the engine into the program itself defines MEM_ENGINE_STATIC.
#if defined(MEM_ENGINE_STATIC)
#define MEM_ENGINE_API
#elif defined(_WIN32)
#if defined(MEM_ENGINE_BUILDING)
#define MEM_ENGINE_API __declspec(dllexport)
#else
#define MEM_ENGINE_API __declspec(dllimport)
#endif
#else
#define MEM_ENGINE_API __attribute__((visibility("default")))
#endif

namespace Engine {

// What ended a call, so that a front end can raise its own kind of error.
enum class ErrorKind {
  SignalLength,  // too few samples for the model order
  Parameters,    // a parameter's value or count, or a grid too large
  Settings,      // the instruction-set path or the thread count
  OutOfMemory,
  Failure,       // anything else the computation threw
};

class MEM_ENGINE_API Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), mKind(kind) {}
  ErrorKind Kind() const { return mKind; }

 private:
  ErrorKind mKind;
};

// How a call computes. Unset fields are read from the environment at each
// call, as the modules read it: MEM_THREADS and MEM_SIMD.
struct Options {
  // At most this many threads; 0: every core this process may run on, for
  // calls large enough to gain from them.
  std::optional<unsigned> threads;
  // The instruction-set path as MEM_SIMD names it: "auto", "scalar", "sse2",
  // "avx2", "avx512" or "neon" (letter case ignored).
  std::optional<std::string> path;
  // Asked on the calling thread about every 10 ms while a call runs; true
  // stops it, and the call returns Outcome::Cancelled. Must not throw.
  std::function<bool()> interrupted;
};

enum class Outcome { Done, Cancelled };

// The usage text of mem(signal, parms), which some of its messages end with.
MEM_ENGINE_API extern const char* const cMemUsage;

// mem's parameters, frequencies in the units of the sampling rate.
struct SpectrumParameters {
  int modelOrder = 0;
  double firstBinCenter = 0;
  double lastBinCenter = 0;
  double binWidth = 0;
  int evaluationsPerBin = 1;
  int detrend = 0;  // 0: none, 1: the mean, 2: the least-squares line
  double samplingRate = 1;
};

// mem's parameter vector: order, first and last bin centre, bin width,
// evaluations per bin, and optionally the detrend option and the sampling
// rate; whole numbers truncated toward zero, values after the seventh
// ignored. Throws Error (Parameters) for fewer than 5 values.
MEM_ENGINE_API SpectrumParameters ParametersFromVector(const double* values, std::size_t count);

// A fit pooled over segments: one model per channel from all its trials
// and, within them, the runs of samples between NaNs (a NaN is a gap). The
// signal is numSamples x numChannels x numTrials: trial t of channel c is
// the numSamples doubles at samples + (t * numChannels + c) * numSamples
// (MATLAB's samples x channels x trials, NumPy's (n_epochs, n_channels,
// n_times)). Trials of unequal lengths are passed padded with NaN to the
// longest. At stage m every sum of Burg's recursion runs over the
// segments in order and within each over its samples in order, continuing
// one accumulator across segments; only segments longer than m take part
// in stage m, and each segment's errors are updated within its own span.
// The first power is the sum of squares of all the channel's samples over
// their count; the silence bound, the rule k = -1 for a stage no segment
// takes part in, the clamp at 0 and the normalisation by the channel's
// largest magnitude over all its segments are the single record's, each
// segment is detrended on its own (among others, one of a single sample is
// left 0 by either detrending), and one segment gives the single-record
// fit bit for bit. A channel with no sample but NaNs, or with an infinite
// one, has every result NaN.
struct Pooling {
  std::size_t numTrials = 1;
};

// Jackknife intervals over the segments of pooled fits (see Pooling). A
// channel's segments are its runs of samples that are not NaN, trial 0's
// first, then trial 1's, and so on; T is their count (a run shorter than the
// order counts too). Leave-one-out fit t is the pooled fit of the channel
// with segment t replaced by NaN, bit for bit what a pooled call on that data
// gives (its own normalisation, first power count and detrending). For bin b,
// with P the pooled spectrum and P_t that of fit t, in this order:
//   theta_t = log(P_t[b]),  mean = (theta_0 + ... + theta_{T-1}) / T,
//   ss = sum over t in order of (theta_t - mean) * (theta_t - mean),
//   se = sqrt((ss * (T - 1)) / T),  q = the Student t quantile of
//   (1 + level) / 2 with T - 1 degrees of freedom,
//   lower = P[b] * exp(-(q * se)),  upper = P[b] * exp(q * se):
// the jackknife standard error of the log spectrum and its interval with
// Student's t (D. J. Thomson and A. D. Chave, "Jackknifed error estimates for
// spectra, coherences, and transfer functions", in S. Haykin (ed.), Advances
// in Spectrum Analysis and Array Processing, vol. 1, Prentice Hall, 1991,
// pp. 58-113). Where P[b] or any P_t[b] is not finite and positive (a silent
// channel, one with an infinite sample), se, lower and upper are NaN; a
// channel with no sample but NaNs is NaN everywhere, as in the pooled call.
// Bounds, so that no signal makes the call hold or work without end: a
// channel may have at most 65536 segments (each of its T + 1 fits walks all
// T), its fits (T + 1) x NumBins() may hold at most 67108864 values (512 MiB;
// the channels are computed in batches of fits of about that size), and its
// work (T + 1) x (its samples that are not NaN + NumBins() x evaluations per
// bin) x max(order, 1) may be at most 2^43 = 8796093022208 (about half an
// hour on one thread at some 0.2 ns per lane, sample and stage). Each is
// refused with Error (SignalLength) before anything is allocated. 5000
// trials of 4000 samples with 500 gaps at order 32 lie within them (work
// 3.5e12); a long signal whose samples alternate with NaN does not.
struct Jackknife {
  double level = 0.95;  // two-sided coverage, 0 < level < 1
};

// Where Compute writes the intervals; each may be null. lower, upper and
// logStandardError are NumBins() x numChannels, laid out as the spectrum.
// leaveOneOut (for tests and users who want the fits): NumBins() values for
// fit t of channel c at leaveOneOut + (c * MaxSegments(samples) + t) *
// NumBins(), NaN beyond the channel's own segment count.
struct IntervalOutputs {
  double* lower = nullptr;
  double* upper = nullptr;
  double* logStandardError = nullptr;
  double* leaveOneOut = nullptr;
};

// One call of mem over a signal of a given shape, checked on construction
// (every argument error and setting in mem's order; nothing is allocated),
// computed by Compute.
class SpectrumCall {
 public:
  MEM_ENGINE_API SpectrumCall(const SpectrumParameters& parameters, std::size_t numSamples,
                              std::size_t numChannels, const Options& options = Options());
  // The spectra of the pooled models, checked as above, the samples being
  // all numSamples x numTrials of a channel's trials.
  MEM_ENGINE_API SpectrumCall(const SpectrumParameters& parameters, std::size_t numSamples,
                              std::size_t numChannels, const Pooling& pooling, const Options& options = Options());
  // Pooled spectra with jackknife intervals; checked as the pooled call plus
  // the level (Error Parameters otherwise).
  MEM_ENGINE_API SpectrumCall(const SpectrumParameters& parameters, std::size_t numSamples,
                              std::size_t numChannels, const Pooling& pooling, const Jackknife& jackknife,
                              const Options& options = Options());

  std::size_t NumBins() const { return mNumBins; }
  // The centre of bin i in the units of the sampling rate, as mem returns it.
  MEM_ENGINE_API double Frequency(std::size_t bin) const;

  // The binned power of every channel: NumBins() values for channel c at
  // spectrum + c * NumBins(), in the squared units of the samples. Cancelled
  // leaves them unspecified. Throws Error (OutOfMemory, Failure).
  MEM_ENGINE_API Outcome Compute(const double* samples, double* spectrum) const;

  // The largest segment count over the channels of these samples (see
  // Jackknife).
  MEM_ENGINE_API std::size_t MaxSegments(const double* samples) const;

  // As Compute, and the intervals of a call made with Jackknife. Before
  // allocating or computing anything it throws Error (SignalLength) if a
  // channel that has samples has fewer than two segments or is beyond a bound
  // of Jackknife, naming the channel (from 1), and Error (Parameters) for a
  // call made without Jackknife. Cancelled leaves every output unspecified.
  MEM_ENGINE_API Outcome Compute(const double* samples, double* spectrum, const IntervalOutputs& intervals) const;

 private:
  std::size_t mNumSamples;
  std::size_t mNumChannels;
  int mModelOrder;
  int mDetrend;
  double mFirstBinCenter;  // in cycles per sample, as are the next two
  double mBinWidth;
  double mSamplingRate;
  int mEvaluationsPerBin;
  std::size_t mNumBins;
  Options mOptions;
  bool mPooled = false;
  std::size_t mNumTrials = 1;
  bool mJackknife = false;
  double mLevel = 0.95;
};

// memfit's maximum order and detrend option, each checked as memfit checks
// it: a whole number from 0 to 2147483647, and exactly 0, 1 or 2. Throw
// Error (Parameters).
MEM_ENGINE_API int CheckedMaxOrder(double maxOrder);
MEM_ENGINE_API int CheckedDetrend(double detrend);

// One call of memfit over a signal of a given shape, checked on construction.
class FitCall {
 public:
  MEM_ENGINE_API FitCall(int maxOrder, int detrend, std::size_t numSamples, std::size_t numChannels,
                         const Options& options = Options());
  // The pooled models (see Pooling), checked as above on all numSamples x
  // numTrials samples of a channel's trials.
  MEM_ENGINE_API FitCall(int maxOrder, int detrend, std::size_t numSamples, std::size_t numChannels,
                         const Pooling& pooling, const Options& options = Options());

  int MaxOrder() const { return mMaxOrder; }

  // The fitted models of every channel where `models` asks for them (see
  // Batch::ModelOutputs). Cancelled leaves them unspecified. Throws Error
  // (OutOfMemory, Failure).
  MEM_ENGINE_API Outcome Fit(const double* samples, const Batch::ModelOutputs& models) const;

 private:
  std::size_t mNumSamples;
  std::size_t mNumChannels;
  int mMaxOrder;
  int mDetrend;
  Options mOptions;
  bool mPooled = false;
  std::size_t mNumTrials = 1;
};

// memfit's order-selection criteria, in this order.
constexpr int cNumCriteria = 6;
MEM_ENGINE_API extern const char* const cCriterionNames[cNumCriteria];  // "FPE", "AIC", "AICc", "BIC", "HQ", "CIC"

// The criteria of every order 0 .. maxOrder of each channel from its stage
// powers (value m of channel c at stagePowers[c * (maxOrder + 1) + m]) into
// criteria[i], laid out alike, and, where selected[i] is not null, the order
// each criterion chooses for channel c into selected[i][c] (NaN where it
// chooses none), judged on the unit-free stage powers (FitCall's
// ModelOutputs::unitFreeStagePowers, laid out alike) so that the units of the
// samples never change the choice.
MEM_ENGINE_API void SelectOrders(std::size_t numSamples, int maxOrder, std::size_t numChannels,
                                 const double* stagePowers, const double* unitFreeStagePowers,
                                 double* const (&criteria)[cNumCriteria], double* const (&selected)[cNumCriteria]);

// The same for pooled fits of samples laid out as FitCall's with Pooling
// (samples x channels x trials), whose segments are the runs of samples
// that are not NaN within each trial. Order m counts the samples of the
// segments longer than m, those its last stage (and so every stage) uses,
// and its CIC's stage i rests on the sum of L + 1 - i over the segments of
// length L > i; one segment of N samples gives SelectOrders' values.
MEM_ENGINE_API void SelectPooledOrders(const double* samples, std::size_t numSamples, std::size_t numChannels,
                                       std::size_t numTrials, int maxOrder, const double* stagePowers,
                                       const double* unitFreeStagePowers, double* const (&criteria)[cNumCriteria],
                                       double* const (&selected)[cNumCriteria]);

// Stops and joins the worker threads and releases their workspaces; the
// next call starts them again. For a host's unload hook.
MEM_ENGINE_API void StopWorkers();

// From HoldCalls until ReleaseCalls no call starts but on the calling
// thread, and HoldCalls returns once every other thread's call has ended:
// for a host that waits for calls before a fork in its own way (Python,
// with its lock released). A fork waits for them itself, too.
MEM_ENGINE_API void HoldCalls();
MEM_ENGINE_API void ReleaseCalls();

}  // namespace Engine

#endif
