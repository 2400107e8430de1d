// mem's and memfit's checks in their order, then the call spread over the
// channel groups. Every check runs before anything is allocated for the call.
#include "Engine.h"

#include "ChannelGroups.h"
#include "GuardedCompute.h"
#include "JackknifeLimits.h"
#include "Settings.h"
#include "signal/BatchSpectrum.h"
#include "signal/OrderSelection.h"
#include "signal/StudentT.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace JackknifeLimits {

namespace {
std::atomic<std::size_t> gFitValues{0};
std::atomic<std::size_t> gMostSegments{0};
}

std::size_t FitValues() {
  const std::size_t set = gFitValues.load(std::memory_order_relaxed);
  return set == 0 ? cFitValues : set;
}

void SetFitValuesForTests(std::size_t values) { gFitValues.store(values, std::memory_order_relaxed); }

std::size_t MostSegments() {
  const std::size_t set = gMostSegments.load(std::memory_order_relaxed);
  return set == 0 ? cMaxSegments : set;
}

void SetMostSegmentsForTests(std::size_t segments) { gMostSegments.store(segments, std::memory_order_relaxed); }

}  // namespace JackknifeLimits

namespace Engine {

const char* const cMemUsage =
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

const char* const cCriterionNames[cNumCriteria] = {"FPE", "AIC", "AICc", "BIC", "HQ", "CIC"};

namespace {

const double eps = std::numeric_limits<double>::epsilon();

// Bounds on what one call builds, so that no parameter vector makes the
// engine ask for absurd amounts of memory: the evaluation grid holds one
// complex point per evaluation (16 bytes each, 1 GiB at the bound), and the
// spectrum is refused only if it is both beyond 2 GiB and larger than the
// signal itself.
const long long cMaxEvaluationPoints = 1LL << 26;
const std::size_t cMaxSpectrumValues = std::size_t(1) << 28;

enum DetrendOption { cNoDetrend = 0, cMeanDetrend = 1, cLinearDetrend = 2 };

[[noreturn]] void Fail(ErrorKind kind, const char* message) { throw Error(kind, message); }

// Truncation toward zero; NaN, infinities and anything whose truncation lies
// outside the 32-bit range become the most negative value.
int ToInt32(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int>(value);
  return std::numeric_limits<int>::min();
}

// The options' poll while a call's plan is built: asked at most every 10 ms,
// as the channel groups ask it, and not before, so that a small plan never
// asks.
std::function<bool()> PlanPollOf(const Options& options) {
  if (!options.interrupted) return {};
  auto last = std::chrono::steady_clock::now();
  return [&options, last]() mutable {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(10)) return false;
    last = now;
    return options.interrupted();
  };
}

}  // namespace

SpectrumParameters ParametersFromVector(const double* values, std::size_t count) {
  if (count < 5) {
    char message[1024];
    std::snprintf(message, sizeof message, "%s%s", "Expected at least 5 MEM parameter values", cMemUsage);
    Fail(ErrorKind::Parameters, message);
  }
  SpectrumParameters parameters;
  parameters.modelOrder = ToInt32(values[0]);
  parameters.firstBinCenter = values[1];
  parameters.lastBinCenter = values[2];
  parameters.binWidth = values[3];
  parameters.evaluationsPerBin = ToInt32(values[4]);
  parameters.detrend = count > 5 ? ToInt32(values[5]) : cNoDetrend;
  parameters.samplingRate = count > 6 ? values[6] : 1.0;
  return parameters;
}

SpectrumCall::SpectrumCall(const SpectrumParameters& parameters, std::size_t numSamples, std::size_t numChannels,
                           const Options& options)
    : mNumSamples(numSamples),
      mNumChannels(numChannels),
      mModelOrder(parameters.modelOrder),
      mDetrend(parameters.detrend),
      mSamplingRate(parameters.samplingRate),
      mEvaluationsPerBin(parameters.evaluationsPerBin),
      mOptions(options) {
  const int modelOrder = parameters.modelOrder;
  const int evaluationsPerBin = parameters.evaluationsPerBin;
  const int detrendOption = parameters.detrend;
  // From here on frequencies are in cycles per sample.
  const double firstBinCenter = parameters.firstBinCenter / mSamplingRate;
  const double lastBinCenter = parameters.lastBinCenter / mSamplingRate;
  const double binWidth = parameters.binWidth / mSamplingRate;
  mFirstBinCenter = firstBinCenter;
  mBinWidth = binWidth;

  if (modelOrder >= 0 && numSamples <= static_cast<std::size_t>(modelOrder))
    Fail(ErrorKind::SignalLength, "The number of input samples must exceed the model order.");
  if (binWidth <= 0 || binWidth > 0.5)
    Fail(ErrorKind::Parameters, "Bin width must be between 0 and half the sampling rate.");
  if (firstBinCenter < 0 || firstBinCenter > 0.5)
    Fail(ErrorKind::Parameters, "First bin center must be between 0 and half the sampling rate.");
  if (firstBinCenter > lastBinCenter || lastBinCenter > 0.5)
    Fail(ErrorKind::Parameters, "Last bin center must be between firstBinCenter and half the sampling rate.");
  if (evaluationsPerBin < 1) Fail(ErrorKind::Parameters, "There must be at least 1 evaluation per bin.");
  if (detrendOption != cNoDetrend && detrendOption != cMeanDetrend && detrendOption != cLinearDetrend)
    Fail(ErrorKind::Parameters, "Unknown detrend option.");

  // What the checks above let through but the computation cannot take.
  if (modelOrder < 0) Fail(ErrorKind::Parameters, "Model order must be between 0 and 2147483647.");
  if (std::isnan(firstBinCenter) || std::isnan(lastBinCenter) || std::isnan(binWidth))
    Fail(ErrorKind::Parameters,
         "Bin centers, bin width and sampling rate must not be NaN, and the sampling rate must not be 0.");

  // With finite values in range the count is at least 1; only a bin width tiny
  // against the span of bin centres carries it out of the 32-bit range.
  const int numBins = ToInt32(std::floor((lastBinCenter - firstBinCenter + eps) / binWidth + 1));
  if (numBins < 1) Fail(ErrorKind::Parameters, "Bin width is too small for the range of bin centers.");
  if (static_cast<long long>(numBins) * evaluationsPerBin > cMaxEvaluationPoints)
    Fail(ErrorKind::Parameters,
         "Too many evaluation points: bins times evaluations per bin must not exceed 67108864.");
  mNumBins = static_cast<std::size_t>(numBins);
  if (numChannels > 0 && mNumBins > cMaxSpectrumValues / numChannels && mNumBins > numSamples)
    Fail(ErrorKind::Parameters,
         "The spectrum would be too large: it may hold at most 268435456 values, or as many as the input "
         "signal.");

  // How to compute: checked with the arguments, before anything is created.
  ResolveSettings(mOptions);
}

namespace {

// All the samples of a channel's trials.
std::size_t TotalSamples(std::size_t numSamples, const Pooling& pooling) {
  if (pooling.numTrials != 0 && numSamples > std::numeric_limits<std::size_t>::max() / pooling.numTrials)
    Fail(ErrorKind::Parameters, "The trials hold more samples than can be counted.");
  return numSamples * pooling.numTrials;
}

}  // namespace

SpectrumCall::SpectrumCall(const SpectrumParameters& parameters, std::size_t numSamples, std::size_t numChannels,
                           const Pooling& pooling, const Options& options)
    : SpectrumCall(parameters, TotalSamples(numSamples, pooling), numChannels, options) {
  mNumSamples = numSamples;
  mPooled = true;
  mNumTrials = pooling.numTrials;
}

SpectrumCall::SpectrumCall(const SpectrumParameters& parameters, std::size_t numSamples, std::size_t numChannels,
                           const Pooling& pooling, const Jackknife& jackknife, const Options& options)
    : SpectrumCall(parameters, numSamples, numChannels, pooling, options) {
  if (!(jackknife.level > 0 && jackknife.level < 1))
    Fail(ErrorKind::Parameters, "The level of the intervals must lie between 0 and 1.");
  mJackknife = true;
  mLevel = jackknife.level;
}

double SpectrumCall::Frequency(std::size_t bin) const {
  return (static_cast<double>(bin) * mBinWidth + mFirstBinCenter) * mSamplingRate;
}

namespace {

// Every call's groups: the settings as they are now, the plan `makePlan`
// builds (none: stopped while it was built), and the channel groups giving
// `output`, all guarded as GuardedCompute says.
template <class MakePlan>
Outcome ComputeGroups(const Options& options, std::size_t numChannels, const double* samples,
                      const Batch::GroupOutput& output, const MakePlan& makePlan, const char* task) {
  // Without channels there is nothing to compute and no grid to build.
  if (numChannels == 0) return Outcome::Done;
  const ComputeSettings settings = ResolveSettings(options);
  return GuardedCompute(
      [&] {
        std::unique_ptr<const Batch::Plan> plan = makePlan();
        // An interrupted call leaves its plan (the grid and its powers) to be
        // released while the host hears of the interrupt.
        if (plan->Stopped() ||
            ChannelGroups::Compute(*plan, samples, numChannels, output, *settings.kernel, settings.automaticPath,
                                   settings.threads, options.interrupted) == ChannelGroups::Outcome::Cancelled) {
          ChannelGroups::ReleaseLater(std::move(plan));
          return Outcome::Cancelled;
        }
        return Outcome::Done;
      },
      task);
}

}  // namespace

Outcome SpectrumCall::Compute(const double* samples, double* spectrum) const {
  const Batch::Segments segments = {mNumTrials, mNumSamples * mNumChannels};
  return ComputeGroups(
      mOptions, mNumChannels, samples,
      mPooled ? Batch::GroupOutput(Batch::Pooled<Batch::SpectrumOutput>{Batch::SpectrumOutput(spectrum), segments})
              : Batch::GroupOutput(Batch::SpectrumOutput(spectrum)),
      [&] {
        return std::make_unique<const Batch::Plan>(mNumSamples, mModelOrder, mDetrend, mFirstBinCenter, mBinWidth,
                                                   static_cast<int>(mNumBins), mEvaluationsPerBin,
                                                   PlanPollOf(mOptions));
      },
      "computing the spectrum");
}

namespace {

// A run of samples that are not NaN within trial `trial` of a channel.
struct SegmentSpan {
  std::size_t trial, start, length;
};

// The segments of channel c of a pooled call's samples, in order, into
// `spans` (when not null), and the samples they hold into `kept` (when not
// null); returns their count.
std::size_t ChannelSegments(const double* samples, std::size_t numSamples, std::size_t numChannels,
                            std::size_t numTrials, std::size_t c, std::vector<SegmentSpan>* spans,
                            std::size_t* kept = nullptr) {
  if (spans != nullptr) spans->clear();
  if (kept != nullptr) *kept = 0;
  std::size_t count = 0;
  for (std::size_t t = 0; t < numTrials; ++t) {
    const double* x = samples + (t * numChannels + c) * numSamples;
    for (std::size_t i = 0; i < numSamples;) {
      if (std::isnan(x[i])) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < numSamples && !std::isnan(x[i])) ++i;
      if (spans != nullptr) spans->push_back({t, start, i - start});
      if (kept != nullptr) *kept += i - start;
      ++count;
    }
  }
  return count;
}

// The quantile q of the intervals: Student's t at (1 + level) / 2 with
// segments - 1 degrees of freedom (beyond 2^31 - 1 of them, t is the normal
// distribution to far below rounding).
double IntervalQuantile(double level, std::size_t segments) {
  const std::size_t degrees = std::min<std::size_t>(segments - 1, std::numeric_limits<int>::max());
  return StudentT::StudentQuantile((1 + level) / 2, static_cast<int>(degrees));
}

}  // namespace

std::size_t SpectrumCall::MaxSegments(const double* samples) const {
  std::size_t most = 0;
  if (!mPooled) return mNumChannels > 0 && mNumSamples > 0 ? 1 : 0;
  for (std::size_t c = 0; c < mNumChannels; ++c)
    most = std::max(most, ChannelSegments(samples, mNumSamples, mNumChannels, mNumTrials, c, nullptr));
  return most;
}

namespace {

// Refuses channel c (from 0) of `segments` segments, `message` holding the
// rest of the sentence.
[[noreturn]] void FailChannel(std::size_t c, std::size_t segments, const char* rest) {
  char message[320];
  std::snprintf(message, sizeof message, "Channel %zu has %zu segments: %s", c + 1, segments, rest);
  Fail(ErrorKind::SignalLength, message);
}

// (T + 1) x (kept + points) x order within cMaxWork, with no product formed
// beyond it.
bool WithinWork(std::size_t fits, std::size_t perFit, std::size_t order) {
  const unsigned long long most = JackknifeLimits::cMaxWork;
  if (perFit > most / fits) return false;
  return order <= most / (static_cast<unsigned long long>(fits) * perFit);
}

// Words besides its values that describe one fit while its batch is computed:
// its channel and segment left out, the span of its segment (trial, start,
// length) and that span in its channel's layout key.
const std::size_t cWordsPerFit = 8;

}  // namespace

Outcome SpectrumCall::Compute(const double* samples, double* spectrum, const IntervalOutputs& intervals) const {
  if (!mJackknife) Fail(ErrorKind::Parameters, "Intervals are computed only by a call made with Jackknife.");
  const std::size_t bins = mNumBins;
  const std::size_t budget = JackknifeLimits::FitValues();
  const std::size_t mostSegments = JackknifeLimits::MostSegments();
  const std::size_t points = bins * static_cast<std::size_t>(mEvaluationsPerBin);
  const std::size_t order = static_cast<std::size_t>(std::max(mModelOrder, 1));
  std::size_t maxSegments = 0;
  for (std::size_t c = 0; c < mNumChannels; ++c) {
    std::size_t kept = 0;
    const std::size_t count = ChannelSegments(samples, mNumSamples, mNumChannels, mNumTrials, c, nullptr, &kept);
    char rest[256];
    if (count == 1) {
      char message[256];
      std::snprintf(message, sizeof message,
                    "Channel %zu has one segment: the jackknife needs at least two (trials, or runs of samples "
                    "between NaNs).",
                    c + 1);
      Fail(ErrorKind::SignalLength, message);
    }
    if (count > mostSegments) {
      std::snprintf(rest, sizeof rest,
                    "the jackknife takes at most %zu (trials, or runs of samples between NaNs).", mostSegments);
      FailChannel(c, count, rest);
    }
    if (count > 0 && bins > budget / (count + 1)) {
      std::snprintf(rest, sizeof rest,
                    "the jackknife's fits of it, (segments + 1) x bins = %zu x %zu values, would exceed %zu.",
                    count + 1, bins, budget);
      FailChannel(c, count, rest);
    }
    if (count > 0 && !WithinWork(count + 1, kept + points, order)) {
      std::snprintf(rest, sizeof rest,
                    "the jackknife's work on it, (segments + 1) x (samples + evaluation points) x order = %zu x "
                    "%zu x %zu, would exceed %llu.",
                    count + 1, kept + points, order, JackknifeLimits::cMaxWork);
      FailChannel(c, count, rest);
    }
    maxSegments = std::max(maxSegments, count);
  }
  if (mNumChannels == 0) return Outcome::Done;
  const ComputeSettings settings = ResolveSettings(mOptions);
  return GuardedCompute(
      [&] {
        const std::size_t n = mNumSamples, trials = mNumTrials;
        std::vector<std::size_t> counts(mNumChannels);
        for (std::size_t c = 0; c < mNumChannels; ++c)
          counts[c] = ChannelSegments(samples, n, mNumChannels, trials, c, nullptr);
        std::unique_ptr<const Batch::Plan> plan;
        // Per channel (of the batch being computed): its spans from first[c],
        // its layout, and where its pooled fit lies among the batch's fits.
        std::vector<std::size_t> first(mNumChannels + 1), layout(mNumChannels), whole(mNumChannels);
        std::vector<std::size_t> trial, start, length, channel, left;
        std::vector<double> fits;
        std::vector<SegmentSpan> spans;
        std::map<std::vector<std::size_t>, std::size_t> layouts;
        std::vector<std::size_t> key;
        std::vector<double> theta;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double infinity = std::numeric_limits<double>::infinity();

        // The channels in batches whose fits, with the words that describe
        // them, fit the budget (a batch holds at least one channel, which the
        // checks above let through). Every fit's bits are its own, whatever
        // the fits beside it in its group.
        for (std::size_t begin = 0; begin < mNumChannels;) {
          std::size_t end = begin, held = 0;
          while (end < mNumChannels) {
            const std::size_t cost = counts[end] == 0 ? 0 : (counts[end] + 1) * (bins + cWordsPerFit);
            if (end > begin && (held > budget || cost > budget - held)) break;
            held += cost;
            ++end;
          }

          // The batch's segments, and its fits: fit v leaves out segment
          // left[v] of channel channel[v], the fits of a channel one after
          // another after the pooled fit of all its segments, which gives its
          // spectrum; channels whose segments are the same share a layout.
          trial.clear();
          start.clear();
          length.clear();
          channel.clear();
          left.clear();
          layouts.clear();
          for (std::size_t c = begin; c < end; ++c) {
            first[c] = trial.size();
            ChannelSegments(samples, n, mNumChannels, trials, c, &spans);
            key.clear();
            whole[c] = channel.size();
            if (!spans.empty()) {
              channel.push_back(c);
              left.push_back(Batch::cWholeChannel);
            }
            for (std::size_t s = 0; s < spans.size(); ++s) {
              trial.push_back(spans[s].trial);
              start.push_back(spans[s].start);
              length.push_back(spans[s].length);
              key.insert(key.end(), {spans[s].trial, spans[s].start, spans[s].length});
              channel.push_back(c);
              left.push_back(s);
            }
            layout[c] = layouts.emplace(key, layouts.size()).first->second;
          }
          first[end] = trial.size();
          const std::size_t numFits = channel.size();
          fits.assign(numFits * bins, 0.0);
          if (numFits > 0) {
            const Batch::JackknifeLanes lanes = {samples,      n,           {trials, n * mNumChannels},
                                                 channel.data(), left.data(), first.data(),
                                                 trial.data(), start.data(), length.data(),
                                                 layout.data()};
            // The fits read the samples through `lanes`: the pool's stride
            // over them is one value of the fits' own output (a plan of one
            // sample), which holds at least one value per fit, so that the
            // groups' pointers stay inside an array. One plan serves every
            // batch.
            if (!plan)
              plan = std::make_unique<const Batch::Plan>(1, mModelOrder, mDetrend, mFirstBinCenter, mBinWidth,
                                                         static_cast<int>(mNumBins), mEvaluationsPerBin,
                                                         PlanPollOf(mOptions));
            const Batch::GroupOutput output(
                Batch::LeaveOneOut<Batch::SpectrumOutput>{Batch::SpectrumOutput(fits.data()), &lanes, 0});
            if (plan->Stopped() ||
                ChannelGroups::Compute(*plan, fits.data(), numFits, output, *settings.kernel,
                                       settings.automaticPath, settings.threads,
                                       mOptions.interrupted) == ChannelGroups::Outcome::Cancelled) {
              ChannelGroups::ReleaseLater(std::move(plan));
              return Outcome::Cancelled;
            }
          }

          for (std::size_t c = begin; c < end; ++c) {
            const std::size_t count = counts[c];
            // A channel with no sample but NaNs has its pooled spectrum NaN.
            if (count == 0)
              std::fill(spectrum + c * bins, spectrum + (c + 1) * bins, nan);
            else
              std::copy(fits.data() + whole[c] * bins, fits.data() + (whole[c] + 1) * bins, spectrum + c * bins);
            const double* channelFits = count == 0 ? fits.data() : fits.data() + (whole[c] + 1) * bins;
            if (intervals.leaveOneOut != nullptr) {
              double* out = intervals.leaveOneOut + c * maxSegments * bins;
              std::copy(channelFits, channelFits + count * bins, out);
              std::fill(out + count * bins, out + maxSegments * bins, nan);
            }
            // The formulas, bin by bin, in the order the help gives.
            const double segmentsT = static_cast<double>(count);
            const double q = count >= 2 ? IntervalQuantile(mLevel, count) : nan;
            theta.resize(count);
            for (std::size_t b = 0; b < bins; ++b) {
              const double pooled = spectrum[c * bins + b];
              bool usable = count >= 2 && pooled > 0 && pooled < infinity;
              double sum = 0;
              for (std::size_t t = 0; t < count; ++t) {
                const double fit = channelFits[t * bins + b];
                usable = usable && fit > 0 && fit < infinity;
                theta[t] = std::log(fit);
                sum = sum + theta[t];
              }
              const double mean = sum / segmentsT;
              double ss = 0;
              for (std::size_t t = 0; t < count; ++t) ss = ss + (theta[t] - mean) * (theta[t] - mean);
              const double se = usable ? std::sqrt((ss * (segmentsT - 1)) / segmentsT) : nan;
              const double lower = usable ? pooled * std::exp(-(q * se)) : nan;
              const double upper = usable ? pooled * std::exp(q * se) : nan;
              if (intervals.logStandardError != nullptr) intervals.logStandardError[c * bins + b] = se;
              if (intervals.lower != nullptr) intervals.lower[c * bins + b] = lower;
              if (intervals.upper != nullptr) intervals.upper[c * bins + b] = upper;
            }
          }
          begin = end;
        }
        return Outcome::Done;
      },
      "computing the intervals");
}

int CheckedMaxOrder(double maxOrder) {
  if (!(maxOrder >= 0 && maxOrder <= 2147483647.0 && maxOrder == std::floor(maxOrder)))
    Fail(ErrorKind::Parameters, "The maximum order must be a whole number from 0 to 2147483647.");
  return static_cast<int>(maxOrder);
}

int CheckedDetrend(double detrend) {
  if (detrend != 0.0 && detrend != 1.0 && detrend != 2.0)
    Fail(ErrorKind::Parameters, "Unknown detrend option.");
  return static_cast<int>(detrend);
}

FitCall::FitCall(int maxOrder, int detrend, std::size_t numSamples, std::size_t numChannels,
                 const Options& options)
    : mNumSamples(numSamples), mNumChannels(numChannels), mMaxOrder(CheckedMaxOrder(maxOrder)),
      mDetrend(CheckedDetrend(detrend)), mOptions(options) {
  if (numSamples <= static_cast<std::size_t>(maxOrder))
    Fail(ErrorKind::SignalLength, "The number of input samples must exceed the model order.");
  ResolveSettings(mOptions);
}

FitCall::FitCall(int maxOrder, int detrend, std::size_t numSamples, std::size_t numChannels,
                 const Pooling& pooling, const Options& options)
    : FitCall(maxOrder, detrend, TotalSamples(numSamples, pooling), numChannels, options) {
  mNumSamples = numSamples;
  mPooled = true;
  mNumTrials = pooling.numTrials;
}

Outcome FitCall::Fit(const double* samples, const Batch::ModelOutputs& models) const {
  const Batch::Segments segments = {mNumTrials, mNumSamples * mNumChannels};
  return ComputeGroups(
      mOptions, mNumChannels, samples,
      mPooled ? Batch::GroupOutput(Batch::Pooled<Batch::ModelOutputs>{models, segments}) : Batch::GroupOutput(models),
      [&] { return std::make_unique<const Batch::Plan>(mNumSamples, mMaxOrder, mDetrend); },
      "fitting the models");
}

namespace {

// Order m's criteria count samples[m] samples and its CIC adds the stage
// counts errors[0 .. m]; no sample at all leaves the order unjudged.
void StoreCriteria(const std::size_t* samples, const std::size_t* errors, std::size_t orders, const double* powers,
                   double* const* out, std::size_t at) {
  OrderSelection::CombinedCriterion<double> cic;
  for (std::size_t m = 0; m < orders; ++m) {
    OrderSelection::CriterionValues<double> values = OrderSelection::Criteria(samples[m], m, powers[m]);
    cic.Add(errors[m]);
    double byCriterion[cNumCriteria] = {values.FPE, values.AIC, values.AICc, values.BIC, values.HQ, cic.Value(powers[m])};
    if (samples[m] == 0)
      for (double& value : byCriterion)
        value = std::isnan(powers[m]) ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    for (int i = 0; i < cNumCriteria; ++i) out[i][at + m] = byCriterion[i];
  }
}

void SelectChannelOrders(const std::size_t* samples, const std::size_t* errors, std::size_t orders,
                         const double* stagePowers, const double* unitFreeStagePowers,
                         double* const (&criteria)[cNumCriteria], double* const (&selected)[cNumCriteria],
                         std::size_t c) {
  const std::size_t at = c * orders;
  // Any pattern of null pointers in `selected` is allowed: the unit-free
  // criteria are needed if any choice is asked for. They are judged in the
  // channel's own rows of `criteria`, which then receive the criteria in the
  // samples' units.
  bool selecting = false;
  for (int i = 0; i < cNumCriteria; ++i) selecting = selecting || selected[i] != nullptr;
  if (selecting) {
    StoreCriteria(samples, errors, orders, unitFreeStagePowers + at, criteria, at);
    for (int i = 0; i < cNumCriteria; ++i) {
      if (selected[i] == nullptr) continue;
      const std::ptrdiff_t order = OrderSelection::SelectedOrder(criteria[i] + at, orders);
      selected[i][c] = order >= 0 ? static_cast<double>(order) : std::numeric_limits<double>::quiet_NaN();
    }
  }
  StoreCriteria(samples, errors, orders, stagePowers + at, criteria, at);
}

}  // namespace

void SelectOrders(std::size_t numSamples, int maxOrder, std::size_t numChannels, const double* stagePowers,
                  const double* unitFreeStagePowers, double* const (&criteria)[cNumCriteria],
                  double* const (&selected)[cNumCriteria]) {
  const std::size_t orders = static_cast<std::size_t>(maxOrder) + 1;
  // One record: every order counts its N samples, and stage i rests on
  // N + 1 - i (Burg's finite-sample variance 1 / (N + 1 - i)).
  std::vector<std::size_t> samples(orders, numSamples), errors(orders, 0);
  for (std::size_t m = 0; m < orders; ++m) errors[m] = numSamples + 1 > m ? numSamples + 1 - m : 0;
  for (std::size_t c = 0; c < numChannels; ++c)
    SelectChannelOrders(samples.data(), errors.data(), orders, stagePowers, unitFreeStagePowers, criteria, selected, c);
}

void SelectPooledOrders(const double* samples, std::size_t numSamples, std::size_t numChannels,
                        std::size_t numTrials, int maxOrder, const double* stagePowers,
                        const double* unitFreeStagePowers, double* const (&criteria)[cNumCriteria],
                        double* const (&selected)[cNumCriteria]) {
  const std::size_t orders = static_cast<std::size_t>(maxOrder) + 1;
  std::vector<std::size_t> counts(orders), errors(orders);
  for (std::size_t c = 0; c < numChannels; ++c) {
    std::fill(counts.begin(), counts.end(), 0);
    std::fill(errors.begin(), errors.end(), 0);
    // Each run of samples that are not NaN within a trial is a segment of
    // length L; it takes part in stages m < L.
    const auto addSegment = [&](std::size_t length) {
      for (std::size_t m = 0; m < orders && m < length; ++m) {
        counts[m] += length;
        errors[m] += length + 1 - m;
      }
    };
    for (std::size_t t = 0; t < numTrials; ++t) {
      const double* x = samples + (t * numChannels + c) * numSamples;
      std::size_t run = 0;
      for (std::size_t i = 0; i < numSamples; ++i) {
        if (!std::isnan(x[i])) {
          ++run;
          continue;
        }
        addSegment(run);
        run = 0;
      }
      addSegment(run);
    }
    SelectChannelOrders(counts.data(), errors.data(), orders, stagePowers, unitFreeStagePowers, criteria, selected, c);
  }
}

void StopWorkers() { ChannelGroups::StopWorkers(); }
void HoldCalls() { ChannelGroups::HoldCalls(); }
void ReleaseCalls() { ChannelGroups::ReleaseCalls(); }

}  // namespace Engine
