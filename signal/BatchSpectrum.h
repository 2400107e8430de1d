// The maximum-entropy spectra of several channels at once, one channel per
// lane of a LaneVector. Each lane runs exactly the operations of the
// per-channel path (UnitScale's normalisation, Detrend,
// MEMPredictor<double>::TransferFunction, TransferSpectrum<double>::Evaluate
// and UnitScale::InUnits) in their order, so each channel's
// spectrum is that path's spectrum bit for bit; only the work that every
// channel shares (the grid and the powers of its points) is done once. The
// same fit gives the fitted models themselves instead, as the call asks. Every
// channel is fitted normalised, as UnitScale says.
#if defined(MEM_KERNEL_TARGET) && !defined(MEM_SIGNAL_BATCH_SPECTRUM_H)
#error "include signal/BatchSpectrum.h once for the baseline before a target's copy"
#endif
#ifndef MEM_SIGNAL_BATCH_SPECTRUM_H
#define MEM_SIGNAL_BATCH_SPECTRUM_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "signal/Detrend.h"
#include "signal/ModelOutputs.h"
#include "signal/LaneVector.h"
#include "signal/Polynomial.h"
#include "signal/Ratpoly.h"
#include "signal/TransferSpectrum.h"
#include "signal/UnitScale.h"

namespace Batch {

namespace detail {

// Evaluation points are taken in blocks of this many, so that the serial sums
// of several points overlap.
constexpr std::size_t cPointsPerBlock = 4;

// The powers z^0 .. z^p of a block of points are stored per power and point as
// two doubles, re and im. The product of a real coefficient (c, 0) with a
// power also holds 0 * im and 0 * re, which keep every signed zero: the
// evaluation takes them from re and im, one scalar product each, as cheap as
// reading them, and the table is half the size (it was four doubles a power:
// 64000 points at order 16, 33 MiB, then passed the shared table's bound).
constexpr std::size_t cPowerStride = 2;

// Beyond this, the powers are built per block of points by each group. Every
// group reads the whole shared table, so a table the last level of cache
// cannot hold comes from memory once per group: on a 32 MiB L3, 33 MiB of
// powers (four doubles a power then) cost 6.9 ns per channel and point
// against 4.2 built per block and 2.3-2.8 for tables of up to 25 MiB
// (AVX-512, one thread, bench_scaling).
constexpr std::size_t cMaxSharedPowerBytes = std::size_t(32) << 20;

// Where the plan holds no powers, a group builds those of this many blocks at
// a time: their chains of products are independent, and side by side the core
// overlaps them where one block's chain waits on each product.
constexpr std::size_t cOwnBlocksAtOnce = 4;

}  // namespace detail

// A poll the thread running a group asks while it computes, so that a caller
// whose host answers interrupts only on its own thread (a Python thread's
// Ctrl-C) is answered inside a long group, not after it. Set on that thread
// alone, for the time it runs a call's groups; `ask` is called from the
// kernel's checks (every stage of the fit, every block of points) at most
// every `interval`, and true stops the group as a set cancel flag does.
// Only the clock is read between asks, once every `stride` checks, the
// stride kept so that it is read about every interval / 8.
struct ThreadPoll {
  bool (*ask)(void* context);
  void* context;
  std::chrono::steady_clock::duration interval;
  std::chrono::steady_clock::time_point last;
  std::chrono::steady_clock::time_point lastClock;
  unsigned stride;
  unsigned countdown;
  bool stopped;
};

inline thread_local ThreadPoll* tThreadPoll = nullptr;

// Out of the kernels' loops: reached once every `stride` checks.
inline bool AskThreadPoll(ThreadPoll& poll) {
  if (poll.stopped) return true;
  const auto now = std::chrono::steady_clock::now();
  const auto sinceClock = now - poll.lastClock;
  poll.lastClock = now;
  if (sinceClock < poll.interval / 16 && poll.stride < (1u << 20))
    poll.stride *= 2;
  else if (sinceClock > poll.interval / 4 && poll.stride > 1)
    poll.stride /= 2;
  poll.countdown = poll.stride;
  if (now - poll.last < poll.interval) return false;
  poll.last = now;
  poll.stopped = poll.ask(poll.context);
  return poll.stopped;
}

namespace detail {

inline bool Cancelled(const std::atomic<bool>* cancel) {
  if (cancel == nullptr) return false;
  if (cancel->load(std::memory_order_relaxed)) return true;
  ThreadPoll* poll = tThreadPoll;
  if (poll == nullptr || --poll->countdown != 0) return false;
  return AskThreadPoll(*poll);
}

// z^0 .. z^p of the points of one block by Polynomial::Evaluate's repeated
// multiplication; slots past the last point repeat it. The points' chains of
// products are independent and taken side by side, power by power, so that
// the core overlaps them: point by point, each product waited on the last.
inline void BlockPowers(const std::complex<double>* points, std::size_t numPoints, std::size_t block,
                        int modelOrder, double* out) {
  const std::size_t powers = static_cast<std::size_t>(modelOrder) + 1;
  double zr[cPointsPerBlock], zi[cPointsPerBlock], pr[cPointsPerBlock], pi[cPointsPerBlock];
  for (std::size_t q = 0; q < cPointsPerBlock; ++q) {
    std::size_t point = block * cPointsPerBlock + q;
    if (point >= numPoints) point = numPoints - 1;
    zr[q] = points[point].real();
    zi[q] = points[point].imag();
    pr[q] = 1;
    pi[q] = 0;
  }
  for (std::size_t k = 0; k < powers; ++k)
    for (std::size_t q = 0; q < cPointsPerBlock; ++q) {
      double* entry = out + (k * cPointsPerBlock + q) * cPowerStride;
      entry[0] = pr[q];
      entry[1] = pi[q];
      // ComplexArithmetic::Multiply(power, z).
      const double re = pr[q] * zr[q] - pi[q] * zi[q];
      const double im = pr[q] * zi[q] + pi[q] * zr[q];
      pr[q] = re;
      pi[q] = im;
    }
}

}  // namespace detail

// What one call shares across every channel: its sizes, the grid of
// evaluation points (built by TransferSpectrum itself, so the points are its
// points) and, when they fit in 32 MiB, the powers of every point.
class Plan {
 public:
  // maxSharedPowerBytes bounds the powers the plan holds (tests lower it to
  // reach the per-block path with small grids).
  Plan(std::size_t numSamples, int modelOrder, int detrendOption, double firstBinCenter, double binWidth,
       int numBins, int evaluationsPerBin, std::size_t maxSharedPowerBytes = detail::cMaxSharedPowerBytes)
      : Plan(numSamples, modelOrder, detrendOption, firstBinCenter, binWidth, numBins, evaluationsPerBin,
             std::function<bool()>(), maxSharedPowerBytes) {}

  // The same, asking stop() while the grid and the powers are built (a
  // grid of 67 million points takes seconds): true from it leaves the plan
  // Stopped(), fit for nothing. The plan it finishes is the plan above.
  Plan(std::size_t numSamples, int modelOrder, int detrendOption, double firstBinCenter, double binWidth,
       int numBins, int evaluationsPerBin, const std::function<bool()>& stop,
       std::size_t maxSharedPowerBytes = detail::cMaxSharedPowerBytes)
      : Plan(numSamples, modelOrder, detrendOption, firstBinCenter, binWidth, numBins, evaluationsPerBin, stop,
             Powers::Built, maxSharedPowerBytes) {}

  // With Powers::Later the plan leaves the powers it holds to the call's
  // threads: PendingPowerBlocks() blocks, each built once by
  // BuildPowerBlock, all of them before any group computes with the plan.
  // Written beside workers that read the previous call's powers, a core
  // takes 2.5-3.5 times as long over them as alone (8 channels of 100000
  // samples, 1000 points at order 64: 0.25-0.3 ms against 0.08), and the
  // workers waited for it.
  enum class Powers { Built, Later };
  Plan(std::size_t numSamples, int modelOrder, int detrendOption, double firstBinCenter, double binWidth,
       int numBins, int evaluationsPerBin, const std::function<bool()>& stop, Powers powers,
       std::size_t maxSharedPowerBytes = detail::cMaxSharedPowerBytes)
      : mNumSamples(numSamples),
        mModelOrder(modelOrder < 0 ? 0 : modelOrder),
        mDetrendOption(detrendOption) {
    mGrid.SetFirstBinCenter(firstBinCenter)
        .SetBinWidth(binWidth)
        .SetNumBins(numBins)
        .SetEvaluationsPerBin(evaluationsPerBin);
    const auto stopped = [&stop] { return stop && stop(); };
    if (!mGrid.Init(stopped)) {
      mStopped = true;
      return;
    }
    const std::size_t blocks = NumBlocks();
    const std::size_t values =
        blocks * detail::cPointsPerBlock * PowersPerPoint() * detail::cPowerStride;
    if (blocks > 0 && values <= maxSharedPowerBytes / sizeof(double)) {
      mPowers.Resize(values);  // every block's powers are written below, or by BuildPowerBlock
      if (powers == Powers::Later) {
        mPendingBlocks = blocks;
        return;
      }
      // About as many multiplications between stops as the grid has points.
      const std::size_t blocksBetweenStops =
          std::max<std::size_t>(1, TransferSpectrum<double>::cPointsBetweenStops / PowersPerPoint());
      for (std::size_t block = 0; block < blocks; ++block) {
        if (block % blocksBetweenStops == 0 && stopped()) {
          mStopped = true;
          return;
        }
        detail::BlockPowers(Points(), NumPoints(), block, mModelOrder, BlockPowersAt(block));
      }
    }
  }

  // A plan for the fit alone, without a grid.
  Plan(std::size_t numSamples, int modelOrder, int detrendOption)
      : Plan(numSamples, modelOrder, detrendOption, 0.0, 1.0, 0, 1) {}

  // The plan's two large arrays as they stand, built or not: for returning
  // their pages once the plan is done with.
  struct Storage {
    const void* data;
    std::size_t bytes;
  };
  Storage GridStorage() const {
    return {mGrid.PointStorage().data(), mGrid.PointStorage().size() * sizeof(std::complex<double>)};
  }
  Storage PowerStorage() const { return {mPowers.data(), mPowers.size() * sizeof(double)}; }

  // Stopped while it was built: not to be computed with.
  bool Stopped() const { return mStopped; }
  std::size_t NumSamples() const { return mNumSamples; }
  int ModelOrder() const { return mModelOrder; }
  int DetrendOption() const { return mDetrendOption; }
  int NumBins() const { return mGrid.NumBins() > 0 ? mGrid.NumBins() : 0; }
  int EvaluationsPerBin() const { return mGrid.EvaluationsPerBin(); }
  std::size_t NumPoints() const { return mGrid.EvaluationPoints().size(); }
  const std::complex<double>* Points() const { return NumPoints() ? &mGrid.EvaluationPoints()[0] : nullptr; }

  // The powers of the points of a block, or nullptr where each group builds them.
  std::size_t NumBlocks() const {
    return (NumPoints() + detail::cPointsPerBlock - 1) / detail::cPointsPerBlock;
  }
  std::size_t PowersPerPoint() const { return static_cast<std::size_t>(mModelOrder) + 1; }
  std::size_t PendingPowerBlocks() const { return mPendingBlocks; }
  // Of a plan made with Powers::Later: block `block`'s powers, as the plan
  // would have built them. Each block once, on any thread; the plan's
  // powers are not read before all are built.
  void BuildPowerBlock(std::size_t block) const {
    detail::BlockPowers(Points(), NumPoints(), block, mModelOrder, BlockPowersAt(block));
  }
  const double* SharedBlockPowers(std::size_t block) const {
    return mPowers.empty() ? nullptr
                           : mPowers.data() + block * detail::cPointsPerBlock * PowersPerPoint() *
                                                  detail::cPowerStride;
  }

 private:
  double* BlockPowersAt(std::size_t block) const {
    return mPowers.data() + block * detail::cPointsPerBlock * PowersPerPoint() * detail::cPowerStride;
  }

  std::size_t mNumSamples;
  int mModelOrder;
  int mDetrendOption;
  TransferSpectrum<double> mGrid;
  // Written by BuildPowerBlock on a plan that is otherwise read-only.
  mutable UninitializedArray<double> mPowers;
  std::size_t mPendingBlocks = 0;
  bool mStopped = false;
};

// What a group gives after its fit, chosen by the call: each kind is a type
// of its own, with the output step that writes it (StoreOutput, in the
// kernel, where a kind may also bring a fit of its own, FitFor) and Shifted,
// the same output from a later channel on. A new kind is added here and
// beside the other steps; the paths and the pool pass it on unchanged.

// The binned spectrum: channel c's plan.NumBins() values at
// spectrum + c * plan.NumBins().
struct SpectrumOutput {
  SpectrumOutput(double* values) : spectrum(values) {}
  double* spectrum;
};

inline SpectrumOutput Shifted(const SpectrumOutput& output, std::size_t first, const Plan& plan) {
  return {output.spectrum + first * static_cast<std::size_t>(plan.NumBins())};
}

// The fitted models, each kind of value through strides of its own.
inline ModelOutputs Shifted(const ModelOutputs& output, std::size_t first, const Plan&) {
  return output.From(first);
}

// A channel's segments for a fit pooled over them: trial t of the channel
// whose first trial starts at x lies at x + t * trialStride, each trial of
// the plan's NumSamples(), and within the trials the runs of samples between
// NaNs are the segments (a NaN is a gap, not a value).
struct Segments {
  std::size_t numTrials;
  std::size_t trialStride;
};

// Any kind, from one model per channel fitted over all its segments at once
// (Burg's recursion over segments) instead of one per record.
template <class Kind>
struct Pooled {
  Kind kind;
  Segments segments;
};

template <class Kind>
inline Pooled<Kind> Shifted(const Pooled<Kind>& output, std::size_t first, const Plan& plan) {
  return {Shifted(output.kind, first, plan), output.segments};
}

// The leave-one-out fits of a jackknife over the segments of pooled fits:
// fit v of the call is the pooled fit of channel channel[v] with its segment
// left[v] replaced by NaN (cWholeChannel: the pooled fit of all of them). Channel c of the pooled call (its trials at
// samples + c * numSamples + t * segments.trialStride) has its segments, in
// order, as the spans first[c] .. first[c + 1] - 1: in trial trial[s] from
// start[s], length[s] samples. Channels whose spans are the same have the
// same layout[c]; their fits share a group's lanes.
constexpr std::size_t cWholeChannel = static_cast<std::size_t>(-1);

struct JackknifeLanes {
  const double* samples;
  std::size_t numSamples;
  Segments segments;
  const std::size_t* channel;
  const std::size_t* left;
  const std::size_t* first;
  const std::size_t* trial;
  const std::size_t* start;
  const std::size_t* length;
  const std::size_t* layout;
};

// Any kind, from the leave-one-out fits `lanes` describes, fit `first` in the
// group's first lane. The plan it goes with has NumSamples() 1, and the
// group's samples pointer is not read: the fits read lanes->samples.
template <class Kind>
struct LeaveOneOut {
  Kind kind;
  const JackknifeLanes* lanes;
  std::size_t first;
};

template <class Kind>
inline LeaveOneOut<Kind> Shifted(const LeaveOneOut<Kind>& output, std::size_t first, const Plan& plan) {
  return {Shifted(output.kind, first, plan), output.lanes, output.first + first};
}

// One of the kinds, as the paths and the pool carry it; made from any kind
// (a spectrum's pointer too).
struct GroupOutput {
  typedef std::variant<SpectrumOutput, ModelOutputs, Pooled<SpectrumOutput>, Pooled<ModelOutputs>,
                       LeaveOneOut<SpectrumOutput>>
      Kinds;
  template <class Kind, class = typename std::enable_if<std::is_constructible<Kinds, Kind>::value>::type>
  GroupOutput(Kind kind) : kinds(kind) {}
  Kinds kinds;
};

// The same output from channel `first` on.
inline GroupOutput Shifted(const GroupOutput& output, std::size_t first, const Plan& plan) {
  return std::visit([&](const auto& kind) { return GroupOutput(Shifted(kind, first, plan)); }, output.kinds);
}

}  // namespace Batch

#endif  // MEM_SIGNAL_BATCH_SPECTRUM_H

// The kernel. What comes before it (the library headers, Plan and the shared
// helpers) is one definition for every instruction set, compiled for the
// baseline. A unit that compiles the kernel for a set of its own includes this
// header again with MEM_KERNEL_TARGET naming that set's namespace
// (engine/PathKernel.h), so that each set's instantiations are functions of
// their own, never one weak symbol that the linker may take from any set's
// code; any other include defines the kernel once, in Batch itself.
#if defined(MEM_KERNEL_TARGET) || !defined(MEM_SIGNAL_BATCH_SPECTRUM_KERNEL)
#if !defined(MEM_KERNEL_TARGET)
#define MEM_SIGNAL_BATCH_SPECTRUM_KERNEL
#endif

#include "signal/LaneVector.h"

namespace Batch {
#if defined(MEM_KERNEL_TARGET)
namespace MEM_KERNEL_TARGET {
namespace Lanes = ::Lanes::MEM_KERNEL_TARGET;
namespace detail {
using namespace ::Batch::detail;
}
#endif

namespace detail {

// The lanes of the instruction set's registers, as the unit compiling the
// kernel for its set names them (MEM_KERNEL_PACK_LANES beside
// MEM_KERNEL_TARGET), for the one lane's packs over the samples: GCC keeps a
// pack wider than the registers in memory, and AVX2's one lane in packs of
// 8 took twice its time in packs of 4 (1.18 against 0.59 ns per sample and
// stage, one channel of 1024 samples at order 16).
#if defined(MEM_KERNEL_PACK_LANES)
constexpr std::size_t cRegisterLanes = MEM_KERNEL_PACK_LANES;
#else
constexpr std::size_t cRegisterLanes = 8;
#endif

// An array of packs on a 64-byte boundary that grows and never shrinks. The
// boundary is set here, not left to the pack type: GCC aligns a vector type
// only as far as the target's registers go (16 bytes for 8 lanes under the
// baseline x86-64 target), while code built for AVX-512 assumes 64.
template <class V>
class AlignedBuffer {
 public:
  AlignedBuffer() : mData(nullptr), mSize(0) {}
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { Release(); }

  // A failed allocation leaves the buffer empty.
  void Reserve(std::size_t size) {
    if (size <= mSize) return;
    Release();
    mData = static_cast<V*>(::operator new(size * sizeof(V), std::align_val_t(cAlignment)));
    mSize = size;
  }
  V* Data() { return mData; }

 private:
  // At least a cache line, and at least what this compiler gives the type
  // (Clang aligns a pack to its size: 128 bytes for 16 lanes).
  static constexpr std::size_t cAlignment = alignof(V) > 64 ? alignof(V) : 64;

  void Release() {
    if (mData != nullptr) ::operator delete(mData, std::align_val_t(cAlignment));
    mData = nullptr;
    mSize = 0;
  }

  V* mData;
  std::size_t mSize;
};

}  // namespace detail

// Per-thread buffers: they grow on first use and never shrink, so that a
// steady state allocates nothing.
template <class V>
class Workspace {
 public:
  void Reserve(const Plan& plan) {
    mBackward.Reserve(plan.NumSamples());
    mForward.Reserve(plan.NumSamples());
    mCoefficients.Reserve(plan.PowersPerPoint());
    mPrevious.Reserve(plan.PowersPerPoint());
    mReflections.Reserve(plan.PowersPerPoint());
    mStagePowers.Reserve(plan.PowersPerPoint());
    if (plan.NumBlocks() > 0 && plan.SharedBlockPowers(0) == nullptr)
      mPowers.Reserve(detail::cOwnBlocksAtOnce * detail::cPointsPerBlock * plan.PowersPerPoint() *
                      detail::cPowerStride);
  }

  V* Backward() { return mBackward.Data(); }
  V* Forward() { return mForward.Data(); }
  V* Coefficients() { return mCoefficients.Data(); }
  V* Previous() { return mPrevious.Data(); }
  V* Reflections() { return mReflections.Data(); }
  V* StagePowers() { return mStagePowers.Data(); }
  double* Powers() { return mPowers.Data(); }
  // UnitScale's exponents of each lane's channel in the group last fitted:
  // the one it was fitted with, and the one that normalises it fully.
  int* UnitExponents() { return mUnitExponents; }
  int* NormalisingExponents() { return mNormalisingExponents; }

  // The pooled fit's buffers, for one channel at a time: its segments one
  // after another, their starts and lengths, and the filters. They grow on
  // the first pooled call and go with the workspace.
  struct PooledBuffers {
    // One channel's errors and filters, as one lane.
    detail::AlignedBuffer<::Lanes::PlainLanes<1>> oneBackward, oneForward, oneFilter, onePrevious, oneReflections,
        onePowers;
    std::vector<std::size_t> starts, lengths;
    // The lanes' errors side by side, when the lanes share one layout, and
    // the leave-one-out fits' filters and stages for one layout at a time.
    detail::AlignedBuffer<V> laneBackward, laneForward, laneFilter, lanePrevious, laneReflections, lanePowers;
    std::vector<double> spanLargest;
    std::vector<unsigned char> spanInfinite;
    // Lanes with gaps among the others: their GapLayout, and where each of a
    // lane's segments starts in its trials.
    detail::AlignedBuffer<V> laneRuns, cutGaps;
    std::vector<std::size_t> gapPositions, gapFirst, cuts;
    std::vector<unsigned char> gapMarks;
    // Each gapped lane's segments of a trial, as GatherGappedTrial closes them.
    std::vector<double> closed;
  };
  PooledBuffers& PooledFitBuffers() { return mPooled; }

 private:
  detail::AlignedBuffer<V> mBackward;      // wk1 of MEMPredictor: the backward errors
  detail::AlignedBuffer<V> mForward;       // wk2: the forward errors, one sample ahead
  detail::AlignedBuffer<V> mCoefficients;  // the prediction-error filter of the current order
  detail::AlignedBuffer<V> mPrevious;      // the previous order's filter
  detail::AlignedBuffer<V> mReflections;   // k of stage m at index m, from 1
  detail::AlignedBuffer<V> mStagePowers;   // the error power after stage m, clamped at 0
  detail::AlignedBuffer<double> mPowers;   // cOwnBlocksAtOnce blocks' powers when the plan holds none
  int mUnitExponents[LaneCount<V>::value] = {};
  int mNormalisingExponents[LaneCount<V>::value] = {};
  PooledBuffers mPooled;
};

namespace detail {

// A lambda of the loads' inner loops always inlined: out of line, its sums
// would be kept in memory, each add waiting on a store.
#if !defined(MEM_LAMBDA_INLINE)
#if defined(__GNUC__) || defined(__clang__)
#define MEM_LAMBDA_INLINE __attribute__((always_inline))
#else
#define MEM_LAMBDA_INLINE
#endif
#endif

// Calls f(std::integral_constant<std::size_t, I>()) for I = 0 .. N - 1 in
// order, written out: GCC at -O2 keeps a short loop over packs as a loop,
// and packs indexed by its counter then live in memory.
template <class F, std::size_t... I>
MEM_CHAIN_INLINE void UnrolledFor(F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>()), ...);
}

template <std::size_t N, class F>
MEM_CHAIN_INLINE void Unrolled(F&& f) {
  UnrolledFor(f, std::make_index_sequence<N>());
}

// A group's lanes as the instruction set's packs they are made of: the pack
// itself, or the two of a pair of chains. The loads below run on each pack
// with sums of its own, so that a pair's sums stay in registers.
template <class V>
struct PacksOf {
  typedef V Pack;
  static constexpr std::size_t count = 1;
  static MEM_CHAIN_INLINE Pack& Of(V& v, std::size_t) { return v; }
  static MEM_CHAIN_INLINE const Pack& Of(const V& v, std::size_t) { return v; }
};

template <class P>
struct PacksOf<Lanes::ChainPair<P>> {
  typedef P Pack;
  static constexpr std::size_t count = 2;
  static MEM_CHAIN_INLINE Pack& Of(Lanes::ChainPair<P>& v, std::size_t pack) { return v.half[pack]; }
  static MEM_CHAIN_INLINE const Pack& Of(const Lanes::ChainPair<P>& v, std::size_t pack) { return v.half[pack]; }
};

// The first stage's sums of MEMPredictor over i < n - 1 of x[i] * x[i + 1],
// x[i]^2 and x[i + 1]^2, with the sum of squares of all x[i], each in index
// order, taken one sample at a time. The square of x[i] is that of the next
// sample's x[i]^2 term: the same product, taken once.
template <class P>
struct FirstStageSums {
  P sumOfSquares{}, num{}, s1{}, s2{}, previous{}, previousSquare{};

  MEM_CHAIN_INLINE void Take(std::size_t i, const P& value) {
    const P square = value * value;
    sumOfSquares = sumOfSquares + square;
    if (i > 0) {
      num = num + previous * value;
      s1 = s1 + previousSquare;
      s2 = s2 + square;
    }
    previous = value;
    previousSquare = square;
  }

  // Take for i > 0 where the pair (i - 1, i) may straddle a lane's gap:
  // `joined` is true in the lanes where it does not, and the others add +0
  // (MaskedErrors).
  template <class M>
  MEM_CHAIN_INLINE void TakeMasked(const P& value, const M& joined) {
    const P square = value * value;
    const P zero{};
    sumOfSquares = sumOfSquares + square;
    P a, b, c;
    Lanes::Select(a, joined, previous * value, zero);
    Lanes::Select(b, joined, previousSquare, zero);
    Lanes::Select(c, joined, square, zero);
    num = num + a;
    s1 = s1 + b;
    s2 = s2 + c;
    previous = value;
    previousSquare = square;
  }
};

// The detrended samples x[i] (detrend 0: none, 1: the mean, 2: the line) and
// their first stage's sums; with `scaled`, of the samples times `scale` first
// (UnitScale's 2^-e, 1 in lanes kept as they are), as ScaleLanes would
// leave them. Without `keep` the values are summed and not stored back, for
// a fit whose stages never read the lanes. One instance per detrending, so
// that the loop has no branch (GCC does not take them out by itself). n > 0.
template <int detrend, bool scaled = false, bool keep = true, class V>
inline void DetrendedSums(std::size_t n, const V& mean, const V& slope, const V& intercept, V* x,
                          V& sumOfSquaresOut, V& numOut, V& s1Out, V& s2Out, const V& scale = V{}) {
  typedef PacksOf<V> Packs;
  typedef typename Packs::Pack P;
  FirstStageSums<P> sums[Packs::count];
  // The line in locals: the stores to x might alias the references.
  const V m = mean, b = slope, a = intercept, f = scale;
  // Sample i of one pack, detrended in place and taken into its sums.
  const auto take = [&](std::size_t i, auto pack) MEM_LAMBDA_INLINE {
    P value = Packs::Of(x[i], pack);
    if constexpr (scaled) value = value * Packs::Of(f, pack);
    if constexpr (detrend == 1)
      value = value - Packs::Of(m, pack);
    else if constexpr (detrend == 2)
      value = value - (Packs::Of(b, pack) * static_cast<double>(i) + Packs::Of(a, pack));
    if constexpr ((detrend != 0 || scaled) && keep) Packs::Of(x[i], pack) = value;
    sums[pack].Take(i, value);
  };
  // Sample 0 apart, which has no term of the three sums.
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE { take(0, pack); });
  for (std::size_t i = 1; i < n; ++i) Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE { take(i, pack); });
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    Packs::Of(sumOfSquaresOut, pack) = sums[pack].sumOfSquares;
    Packs::Of(numOut, pack) = sums[pack].num;
    Packs::Of(s1Out, pack) = sums[pack].s1;
    Packs::Of(s2Out, pack) = sums[pack].s2;
  });
}

// What the pass over the columns keeps of each pack: the detrending's sums,
// each in index order, for UnitScale the largest and the least magnitude (a
// NaN compares false and is passed over), and with `firstStage` the first
// stage's sums as well. Where it takes no sum, `poison` sums x - x, NaN where
// a sample is not finite; where it does, a NaN among finite samples makes its
// first sum NaN (an infinity added to finite samples stays one). Passing over
// zeros for the least magnitude as well took AVX2 8-11 % more time for the
// whole fit (W1, W2, W4): LeastNonzero does it apart, where a lane holds a
// zero.
template <int detrend, bool firstStage, class P>
struct ColumnSums {
  P sum{}, sxy{}, largest{}, smallest, poison{};
  FirstStageSums<P> stage;

  ColumnSums() { Lanes::Broadcast(smallest, std::numeric_limits<double>::infinity()); }

  MEM_CHAIN_INLINE void Take(std::size_t i, const P& value) {
    if constexpr (detrend == 1) {
      sum = sum + value;
    } else if constexpr (detrend == 2) {
      sum = sum + value;
      sxy = sxy + static_cast<double>(i) * value;
    } else if constexpr (!firstStage) {
      poison = poison + (value - value);
    }
    P magnitude;
    Lanes::Select(magnitude, value > -value, value, -value);
    Lanes::Select(largest, magnitude > largest, magnitude, largest);
    Lanes::Select(smallest, magnitude < smallest, magnitude, smallest);
    if constexpr (firstStage) stage.Take(i, value);
  }

  // NaN where the pack's lane holds a NaN, given a finite largest magnitude.
  const P& NaNCheck() const {
    if constexpr (detrend != 0) return sum;
    else if constexpr (firstStage) return stage.sumOfSquares;
    else return poison;
  }
};

// Each pack's ColumnSums in sumsOut and, with `store`, channel c of the
// group into lane c of x[i], unused lanes zero. A square of as many samples
// as a pack has lanes of each of its columns at a time: the columns' runs
// read as whole packs and transposed in registers, then stored once and
// summed from the registers. The sums in locals: the stores to x might alias
// sumsOut.
template <bool store, int detrend, bool firstStage, class V>
inline void TransposeLanes(const double* samples, std::size_t n, std::size_t count, V* x,
                           ColumnSums<detrend, firstStage, typename PacksOf<V>::Pack> (&sumsOut)[PacksOf<V>::count]) {
  typedef PacksOf<V> Packs;
  typedef typename Packs::Pack P;
  constexpr std::size_t packLanes = LaneCount<P>::value;
  ColumnSums<detrend, firstStage, P> sums[Packs::count];
  const auto square = [&](std::size_t tile) MEM_LAMBDA_INLINE {
    Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
      P rows[packLanes];
      Unrolled<packLanes>([&](auto c) MEM_LAMBDA_INLINE {
        const std::size_t channel = pack * packLanes + c;
        if (channel < count)
          Lanes::Load(rows[c], samples + channel * n + tile);
        else
          rows[c] = P{};
      });
      Lanes::Transpose(rows);
      Unrolled<packLanes>([&](auto j) MEM_LAMBDA_INLINE {
        if constexpr (store) Packs::Of(x[tile + j], pack) = rows[j];
        sums[pack].Take(tile + j, rows[j]);
      });
    });
  };
  std::size_t tile = 0;
  // The first square apart, so that the loop knows that no sample is the first.
  if (n >= packLanes) {
    square(0);
    for (tile = packLanes; n - tile >= packLanes; tile += packLanes) square(tile);
  }
  // The last samples lane by lane.
  for (std::size_t i = tile; i < n; ++i) {
    V value{};
    for (std::size_t c = 0; c < count; ++c) value[c] = samples[c * n + i];
    if constexpr (store) x[i] = value;
    Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE { sums[pack].Take(i, Packs::Of(value, pack)); });
  }
  for (std::size_t pack = 0; pack < Packs::count; ++pack) sumsOut[pack] = sums[pack];
}

// UnitScale's exponents of every lane into exponents[] and normalising[]:
// true if any lane's channel is to be scaled.
// largest holds each lane's largest magnitude, NaNs passed over: only a lane
// that would be scaled is searched for a NaN, which keeps it as it is (a NaN
// channel's powers are NaN whatever their normalising exponent).
template <class V>
inline bool LaneExponents(const double* samples, std::size_t n, std::size_t count, const V& largest,
                          int* exponents, int* normalising) {
  bool any = false;
  for (std::size_t c = 0; c < LaneCount<V>::value; ++c) {
    normalising[c] = c < count ? UnitScale::NormalisingExponent(largest[c], false) : 0;
    int exponent = c < count ? UnitScale::ExponentFor(largest[c], false) : 0;
    if (exponent != 0)
      for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(samples[c * n + i])) {
          exponent = 0;
          normalising[c] = 0;
          break;
        }
    exponents[c] = exponent;
    any = any || exponent != 0;
  }
  return any;
}

// The lanes of a non-zero exponent multiplied by their UnitScale factors in
// place. The factors are built here, beside the comparison that picks the
// lanes: given them by the caller, GCC 12 stops with an internal error on
// that comparison in an 8-lane kernel (bench_batch's).
template <class V>
inline void ScaleLanes(std::size_t n, const int* exponents, V* x) {
  V first, second, one;
  Lanes::Broadcast(one, 1.0);
  first = one;
  second = one;
  for (std::size_t c = 0; c < LaneCount<V>::value; ++c)
    if (exponents[c] != 0) {
      double a, b;
      UnitScale::Factors(exponents[c], a, b);
      first[c] = a;
      second[c] = b;
    }
  // The second factor is 1 only for e = 0; those lanes keep their bits.
  const auto unscaled = second == one;
  for (std::size_t i = 0; i < n; ++i) Lanes::Select(x[i], unscaled, x[i], (x[i] * first) * second);
}

// The pass over the columns for one detrending, with its sums as lanes:
// the detrending's, each lane's largest and least magnitudes (NaNs passed
// over), NaN in nanCheck where a lane with a finite largest magnitude
// holds a NaN, and, where it takes them, the first stage's: true then.
// Without detrending a single pack's registers hold the first stage's sums
// beside the pass's. A pair's would not fit in AVX2's sixteen, and taking its
// packs one after the other over all the samples, each in one pass, was
// slower than a second pass (AVX2: 0.29-0.33 ns per sample against
// 0.26-0.28).
template <int detrend, bool store, class V>
inline bool ColumnPass(const double* samples, std::size_t n, std::size_t count, V* x, V& sum, V& sxy, V& largest,
                       V& smallest, V& nanCheck, V& sumOfSquares, V& num, V& s1, V& s2) {
  typedef PacksOf<V> Packs;
  constexpr bool firstStage = detrend == 0 && Packs::count == 1;
  ColumnSums<detrend, firstStage, typename Packs::Pack> sums[Packs::count];
  TransposeLanes<store>(samples, n, count, x, sums);
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    Packs::Of(sum, pack) = sums[pack].sum;
    Packs::Of(sxy, pack) = sums[pack].sxy;
    Packs::Of(largest, pack) = sums[pack].largest;
    Packs::Of(smallest, pack) = sums[pack].smallest;
    Packs::Of(nanCheck, pack) = sums[pack].NaNCheck();
  });
  if constexpr (firstStage) {
    sumOfSquares = sums[0].stage.sumOfSquares;
    num = sums[0].stage.num;
    s1 = sums[0].stage.s1;
    s2 = sums[0].stage.s2;
  }
  return firstStage;
}

// Each lane's least magnitude that is not zero (NaNs passed over), over the
// lanes as stored.
template <class V>
inline void LeastNonzero(const V* x, std::size_t n, V& least) {
  V infinity;
  Lanes::Broadcast(infinity, std::numeric_limits<double>::infinity());
  least = infinity;
  for (std::size_t i = 0; i < n; ++i) {
    V magnitude, nonzero;
    Lanes::Select(magnitude, x[i] > -x[i], x[i], -x[i]);
    Lanes::Select(nonzero, magnitude == 0.0, infinity, magnitude);
    Lanes::Select(least, nonzero < least, nonzero, least);
  }
}

// The same for channel c of the group, from its samples.
inline double LeastNonzero(const double* samples, std::size_t n, std::size_t c) {
  double least = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    const double magnitude = std::fabs(samples[c * n + i]);
    if (magnitude != 0 && magnitude < least) least = magnitude;
  }
  return least;
}

// How the lanes' exponents from the first pass bear on its sums.
enum class PassScaling {
  kNone,    // no lane is scaled: the sums are the normalised lanes'
  kExact,   // scaled, they are (UnitScale::SumsScaleExactly in every lane scaled)
  kRepeat,  // they are to be taken again over the scaled lanes
};

// UnitScale's exponents of every lane into exponents[] and normalising[]
// from the first pass's extremes and NaN check, by LaneExponents's rule,
// and each lane's 2^-e in scale (1 where e = 0) where the pass's sums may
// be scaled.
template <class V>
inline PassScaling PassExponents(std::size_t count, const V& largest, const V& smallest, const V& nanCheck,
                                 int* exponents, int* normalising, V& scale) {
  PassScaling scaling = PassScaling::kNone;
  Lanes::Broadcast(scale, 1.0);
  for (std::size_t c = 0; c < LaneCount<V>::value; ++c) {
    normalising[c] = c < count ? UnitScale::NormalisingExponent(largest[c], false) : 0;
    exponents[c] = c < count ? UnitScale::ExponentFor(largest[c], false) : 0;
    if (exponents[c] != 0 && nanCheck[c] != nanCheck[c]) {
      exponents[c] = 0;
      normalising[c] = 0;
    }
    if (exponents[c] == 0) continue;
    if (!UnitScale::SumsScaleExactly(smallest[c], exponents[c])) return PassScaling::kRepeat;
    scale[c] = UnitScale::PowerOfTwo(-exponents[c]);
    scaling = PassScaling::kExact;
  }
  return scaling;
}

// Channel c of the group, normalised (UnitScale) and detrended as Detrend
// does it, into lane c of x[i]; unused lanes hold zeros. Returns in the
// accumulators the sum of squares over all samples and the first stage's
// three sums, and each lane's exponents in exponents[] and normalising[].
// Two passes over the lanes where the detrending needs its sums first, or
// where the first does not take the first stage's sums. Where the first
// takes them all and no stage reads the lanes (order 0 or 1, or fewer than
// three samples) x is left unwritten: the pass stores nothing. The first
// pass reads the samples as they are; where the lanes' sums scale exactly
// (PassExponents), the second pass scales the lanes as it detrends them, or
// without one they are scaled in place; elsewhere the lanes are scaled and
// their sums taken again before it.
template <class V>
inline void LoadGroup(const Plan& plan, const double* samples, std::size_t count, V* x, V& sumOfSquares,
                      V& num, V& s1, V& s2, int* exponents, int* normalising) {
  const std::size_t n = plan.NumSamples();
  const int detrend = plan.DetrendOption();
  V sum{}, sxy{}, largest{}, smallest{}, nanCheck{};
  sumOfSquares = V{};
  num = V{};
  s1 = V{};
  s2 = V{};
  // The store costs about as much as the transposition and the sums: an
  // order-0 fit takes 0.76-0.89 of its time without it (AVX-512, W2; W3
  // 0.72-0.76). Where a stage reads the lanes, reading the columns again in
  // their place was slower than storing them once (stage 1: W4 order 10
  // 1.06 of the time).
  const bool lanesRead = plan.ModelOrder() >= 2 && n >= 3;
  const bool storeless = detrend == 0 && PacksOf<V>::count == 1 && !lanesRead;
  bool summed;
  if (detrend == 1)
    summed = ColumnPass<1, true>(samples, n, count, x, sum, sxy, largest, smallest, nanCheck, sumOfSquares, num,
                                 s1, s2);
  else if (detrend == 2)
    summed = ColumnPass<2, true>(samples, n, count, x, sum, sxy, largest, smallest, nanCheck, sumOfSquares, num,
                                 s1, s2);
  else if (storeless)
    summed = ColumnPass<0, false>(samples, n, count, x, sum, sxy, largest, smallest, nanCheck, sumOfSquares, num,
                                  s1, s2);
  else
    summed = ColumnPass<0, true>(samples, n, count, x, sum, sxy, largest, smallest, nanCheck, sumOfSquares, num,
                                 s1, s2);

  // The least magnitude that is not zero, where it is not the least.
  bool zeros = false;
  for (std::size_t c = 0; c < count; ++c) zeros = zeros || (smallest[c] == 0 && largest[c] != 0);
  if (zeros && storeless)
    for (std::size_t c = 0; c < count; ++c) smallest[c] = LeastNonzero(samples, n, c);
  else if (zeros)
    LeastNonzero(x, n, smallest);
  V scale;
  const PassScaling scaling = PassExponents(count, largest, smallest, nanCheck, exponents, normalising, scale);
  if (scaling == PassScaling::kExact && summed) {
    const V square = scale * scale;
    sumOfSquares = sumOfSquares * square;
    num = num * square;
    s1 = s1 * square;
    s2 = s2 * square;
    if (!storeless) ScaleLanes(n, exponents, x);
  } else if (scaling == PassScaling::kExact) {
    sum = sum * scale;
    sxy = sxy * scale;
  } else if (scaling == PassScaling::kRepeat && LaneExponents(samples, n, count, largest, exponents, normalising)) {
    // The detrending's sums again, in the same order, over the scaled lanes,
    // and the first stage's after them.
    if (storeless) {
      ColumnSums<0, false, typename PacksOf<V>::Pack> unused[PacksOf<V>::count];
      TransposeLanes<true>(samples, n, count, x, unused);
    }
    ScaleLanes(n, exponents, x);
    summed = false;
    sum = V{};
    sxy = V{};
    if (detrend == 1)
      for (std::size_t i = 0; i < n; ++i) sum = sum + x[i];
    else if (detrend == 2)
      for (std::size_t i = 0; i < n; ++i) {
        sum = sum + x[i];
        sxy = sxy + static_cast<double>(i) * x[i];
      }
  }
  if (n == 0 || summed) return;

  // Detrend::MeanDetrend: the mean; Detrend::LinearDetrend: the line, whose
  // sum over the data is the same chain as the mean's.
  const double length = static_cast<double>(n);
  V mean = sum / length;
  V slope{}, intercept{};
  if (detrend == 2) {
    double sx, sxx;
    Detrend::AbscissaSums(n, sx, sxx);
    const V& sy = sum;
    slope = (sxy - (sx * sy) / length) / (sxx - (sx * sx) / length);
    intercept = (sy - slope * sx) / length;
  }
  const bool scaleAsDetrended = scaling == PassScaling::kExact;
  // Where no stage reads the lanes, the pass sums them without storing
  // them back. Written out: a lambda choosing among them is, unoptimised, a
  // function of its own that holds no vector and so no path's registers.
  if (lanesRead) {
    if (detrend == 1 && scaleAsDetrended)
      DetrendedSums<1, true>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2, scale);
    else if (detrend == 1)
      DetrendedSums<1>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2);
    else if (detrend == 2 && scaleAsDetrended)
      DetrendedSums<2, true>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2, scale);
    else if (detrend == 2)
      DetrendedSums<2>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2);
    else if (scaleAsDetrended)
      DetrendedSums<0, true>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2, scale);
    else
      DetrendedSums<0>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2);
  } else {
    if (detrend == 1 && scaleAsDetrended)
      DetrendedSums<1, true, false>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2, scale);
    else if (detrend == 1)
      DetrendedSums<1, false, false>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2);
    else if (detrend == 2 && scaleAsDetrended)
      DetrendedSums<2, true, false>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2, scale);
    else if (detrend == 2)
      DetrendedSums<2, false, false>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2);
    else if (scaleAsDetrended)
      DetrendedSums<0, true, false>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2, scale);
    else
      DetrendedSums<0, false, false>(n, mean, slope, intercept, x, sumOfSquares, num, s1, s2);
  }
}

// The error update of one stage over indices 0 .. length - 1 and the next
// stage's three sums, each in index order. wk2[i] is updated from wk1[i + 1]
// before the pass changes it. The sums go on from the values numIo, s1Io and
// s2Io hold (0 for a single record; a pooled fit's trials carry them on, as
// the model's chains run on across the trials).
template <class V>
inline void UpdateErrors(const V& k, V* wk1, V* wk2, std::size_t length, V& numIo, V& s1Io, V& s2Io) {
  V num = numIo, s1 = s1Io, s2 = s2Io;
  V old1 = wk1[0], old2 = wk2[0];
  for (std::size_t i = 0; i < length; ++i) {
    const V next1 = wk1[i + 1], next2 = wk2[i + 1];
    const V new1 = k * old2 + old1;
    const V new2 = k * next1 + next2;
    wk1[i] = new1;
    wk2[i] = new2;
    num = num + new1 * new2;
    s1 = s1 + new1 * new1;
    s2 = s2 + new2 * new2;
    old1 = next1;
    old2 = next2;
  }
  numIo = num;
  s1Io = s1;
  s2Io = s2;
}

// The same for one channel alone (the plain single-lane type): the updates
// of a block of samples first, which are independent of one another and run
// as packs over the samples, then the block's three sums, serial in index
// order as above, from the errors just stored (in L1). Each error and each
// sum is the same operation on the same operands as above, so the bits are
// the same; one channel at a time took twice the time of its sums' latency
// with the updates in the sums' loop.
inline void UpdateErrors(const ::Lanes::PlainLanes<1>& k, ::Lanes::PlainLanes<1>* wk1, ::Lanes::PlainLanes<1>* wk2,
                         std::size_t length, ::Lanes::PlainLanes<1>& numIo, ::Lanes::PlainLanes<1>& s1Io,
                         ::Lanes::PlainLanes<1>& s2Io) {
  constexpr std::size_t cBlock = 64, cPack = cRegisterLanes;
  typedef LaneVector<cPack> Pack;
  double* __restrict e1 = wk1[0].lane;
  double* __restrict e2 = wk2[0].lane;
  const double kk = k[0];
  double num = numIo[0], s1 = s1Io[0], s2 = s2Io[0];
  // Index i + 1 is read before the next index writes it, as above: a pack's
  // loads, up to index i + 8, all come before its stores, which end at index
  // i + 7. Written as packs, since the compiler at -O2 leaves such a loop
  // scalar (one channel then took three times its sums' latency).
  const auto update = [e1, e2, kk](std::size_t start, std::size_t end) {
    std::size_t i = start;
    for (; i + cPack <= end; i += cPack) {
      Pack a1, a2, b1, b2;
      std::memcpy(&a1, e1 + i, sizeof a1);
      std::memcpy(&a2, e2 + i, sizeof a2);
      std::memcpy(&b1, e1 + i + 1, sizeof b1);
      std::memcpy(&b2, e2 + i + 1, sizeof b2);
      const Pack new1 = kk * a2 + a1;
      const Pack new2 = kk * b1 + b2;
      std::memcpy(e1 + i, &new1, sizeof new1);
      std::memcpy(e2 + i, &new2, sizeof new2);
    }
    for (; i < end; ++i) {
      const double new1 = kk * e2[i] + e1[i];
      const double new2 = kk * e1[i + 1] + e2[i + 1];
      e1[i] = new1;
      e2[i] = new2;
    }
  };
  // The next block's updates come before this block's sums, so that they
  // run while the sums wait on their adds (they touch none of the indices
  // the sums read, and read none that this block's updates wrote).
  if (length > 0) update(0, std::min(cBlock, length));
  for (std::size_t start = 0; start < length; start += cBlock) {
    const std::size_t end = std::min(start + cBlock, length);
    if (end < length) update(end, std::min(end + cBlock, length));
    for (std::size_t i = start; i < end; ++i) {
      num = num + e1[i] * e2[i];
      s1 = s1 + e1[i] * e1[i];
      s2 = s2 + e2[i] * e2[i];
    }
  }
  numIo[0] = num;
  s1Io[0] = s1;
  s2Io[0] = s2;
}

// The same for two chains, written out pack by pack: GCC keeps a pair's
// members in memory through the loop when it is left to split the pair
// itself, and every add then waits on a store. Index i is read afresh
// (it is written only after both reads) rather than carried from the last
// index, which frees the registers that keep all six sums out of memory.
template <class P>
inline void UpdateErrors(const Lanes::ChainPair<P>& k, Lanes::ChainPair<P>* wk1, Lanes::ChainPair<P>* wk2,
                         std::size_t length, Lanes::ChainPair<P>& numIo, Lanes::ChainPair<P>& s1Io,
                         Lanes::ChainPair<P>& s2Io) {
  const P ka = k.half[0], kb = k.half[1];
  P numA = numIo.half[0], s1A = s1Io.half[0], s2A = s2Io.half[0];
  P numB = numIo.half[1], s1B = s1Io.half[1], s2B = s2Io.half[1];
  for (std::size_t i = 0; i < length; ++i) {
    const P new1A = ka * wk2[i].half[0] + wk1[i].half[0];
    const P new2A = ka * wk1[i + 1].half[0] + wk2[i + 1].half[0];
    const P new1B = kb * wk2[i].half[1] + wk1[i].half[1];
    const P new2B = kb * wk1[i + 1].half[1] + wk2[i + 1].half[1];
    wk1[i].half[0] = new1A;
    wk2[i].half[0] = new2A;
    wk1[i].half[1] = new1B;
    wk2[i].half[1] = new2B;
    numA = numA + new1A * new2A;
    s1A = s1A + new1A * new1A;
    s2A = s2A + new2A * new2A;
    numB = numB + new1B * new2B;
    s1B = s1B + new1B * new1B;
    s2B = s2B + new2B * new2B;
  }
  numIo.half[0] = numA;
  numIo.half[1] = numB;
  s1Io.half[0] = s1A;
  s1Io.half[1] = s1B;
  s2Io.half[0] = s2A;
  s2Io.half[1] = s2B;
}

// UpdateErrors of the first stage, whose forward errors wk2[i] are still the
// samples x[i + 1] (the load leaves them unwritten): it reads x alone and
// writes wk2, and the product k x[i + 1] that both updates take is taken once.
// The sums go on from the values numIo, s1Io and s2Io hold (0 for a single
// record; a pooled fit's trials carry them on).
template <class V>
inline void FirstStageErrors(const V& k, V* x, V* wk2, std::size_t length, V& numIo, V& s1Io, V& s2Io) {
  typedef PacksOf<V> Packs;
  typedef typename Packs::Pack P;
  P num[Packs::count], s1[Packs::count], s2[Packs::count];
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    num[pack] = Packs::Of(numIo, pack);
    s1[pack] = Packs::Of(s1Io, pack);
    s2[pack] = Packs::Of(s2Io, pack);
  });
  const V kLocal = k;
  for (std::size_t i = 0; i < length; ++i)
    Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
      const P product = Packs::Of(kLocal, pack) * Packs::Of(x[i + 1], pack);
      const P new1 = product + Packs::Of(x[i], pack);
      const P new2 = product + Packs::Of(x[i + 2], pack);
      Packs::Of(x[i], pack) = new1;
      Packs::Of(wk2[i], pack) = new2;
      num[pack] = num[pack] + new1 * new2;
      s1[pack] = s1[pack] + new1 * new1;
      s2[pack] = s2[pack] + new2 * new2;
    });
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    Packs::Of(numIo, pack) = num[pack];
    Packs::Of(s1Io, pack) = s1[pack];
    Packs::Of(s2Io, pack) = s2[pack];
  });
}

// Where the fit is kept out of line, it starts on a cache line, so that its
// loops keep their place against the core's instruction fetch whatever code
// comes before it in the library: with the scalar fit's instructions
// unchanged, 12 channels of 8192 samples at order 80 took 7.2 ms against 6.0
// ms with the function 32 bytes further along a line (an EPYC core).
#if !defined(MEM_KERNEL_ALIGNED)
#if defined(__GNUC__) || defined(__clang__)
#define MEM_KERNEL_ALIGNED __attribute__((aligned(64)))
#else
#define MEM_KERNEL_ALIGNED
#endif
#endif

// The stages of Burg's recursion, one loop for every fit: the single
// record's (FitGroup) and the fits over spans (SpanStages: pooled, alone or
// in lanes, and leave-one-out). Stage m's reflection coefficient comes from
// its sums num, s1 and s2, k = -1 where their energy is below the silence
// bound (so also where no sample takes part: its sums are zero); then the
// filter and the error power, recorded clamped at 0; and but for the last
// stage update(m, k, num, s1, s2) updates the errors and leaves the next
// stage's sums. coeff[0] and stagePowers[0] are the caller's. Leaves the
// final power clamped at 0; false if cancelled.
template <class V, class Update>
MEM_CHAIN_INLINE bool BurgStages(std::size_t stages, V& power, V& num, V& s1, V& s2, V* coeff, V* wkm,
                                 V* reflections, V* stagePowers, const std::atomic<bool>* cancel,
                                 Update&& update) {
  V zero{}, minusOne;
  Lanes::Broadcast(minusOne, -1.0);
  for (std::size_t m = 1; m <= stages; ++m) {
    if (Cancelled(cancel)) return false;
    V k = minusOne;
    const V den = s2 + s1;
    const V reflection = -(num + num) / den;
    Lanes::Select(k, den < std::numeric_limits<double>::epsilon(), minusOne, reflection);
    coeff[m] = k;
    power = (1.0 - k * k) * power;
    reflections[m] = k;
    Lanes::Select(stagePowers[m], power < 0.0, zero, power);
    for (std::size_t i = 1; i < m; ++i) coeff[i] = k * wkm[m - i] + wkm[i];
    if (m < stages) {
      for (std::size_t i = 1; i <= m; ++i) wkm[i] = coeff[i];
      update(m, k, num, s1, s2);
    }
  }
  Lanes::Select(power, power < 0.0, zero, power);
  return true;
}

// Burg's recursion of MEMPredictor for every lane. The error update of stage
// m and the sums of stage m + 1 run over the same indices, i < n - m - 1, so
// one pass does both. Leaves the filter in coeff[0..p] and the gain in gain,
// and records each stage's reflection coefficient and error power (clamped
// at 0 as the final one is: the power an order-m fit ends with), all of the
// normalised channels, with the lanes' exponents; false if cancelled.
template <class V>
MEM_KERNEL_ALIGNED inline bool FitGroup(const Plan& plan, const double* samples, std::size_t count, Workspace<V>& workspace,
                     V& gain, const std::atomic<bool>* cancel) {
  const std::size_t n = plan.NumSamples();
  const int p = plan.ModelOrder();
  V* wk1 = workspace.Backward();
  V* wk2 = workspace.Forward();
  V* coeff = workspace.Coefficients();
  V* wkm = workspace.Previous();
  V* reflections = workspace.Reflections();
  V* stagePowers = workspace.StagePowers();

  // The sums come back through copies: a variable whose address a call that
  // is not inlined has seen stays in memory, and Clang would then keep the
  // recursion's sums there, each add waiting on a store.
  V power, num, s1, s2;
  {
    V loadedPower, loadedNum, loadedS1, loadedS2;
    LoadGroup(plan, samples, count, wk1, loadedPower, loadedNum, loadedS1, loadedS2, workspace.UnitExponents(),
              workspace.NormalisingExponents());
    power = loadedPower;
    num = loadedNum;
    s1 = loadedS1;
    s2 = loadedS2;
  }
  power = power / static_cast<double>(n);

  V zero{};
  // Rounding can make the power slightly negative.
  Lanes::Select(stagePowers[0], power < 0.0, zero, power);
  Lanes::Broadcast(coeff[0], 1.0);
  // A stage at or beyond the sample count has zero sums: k = -1.
  const auto update = [&](std::size_t stage, const V& k, V& numOut, V& s1Out, V& s2Out) MEM_LAMBDA_INLINE {
    numOut = V{};
    s1Out = V{};
    s2Out = V{};
    if (stage + 1 < n) {
      V stageNum{}, stageS1{}, stageS2{};
      if (stage == 1)
        FirstStageErrors(k, wk1, wk2, n - 2, stageNum, stageS1, stageS2);
      else
        UpdateErrors(k, wk1, wk2, n - stage - 1, stageNum, stageS1, stageS2);
      numOut = stageNum;
      s1Out = stageS1;
      s2Out = stageS2;
    }
  };
  if (!BurgStages(static_cast<std::size_t>(p), power, num, s1, s2, coeff, wkm, reflections, stagePowers, cancel,
                  update))
    return false;

  for (std::size_t l = 0; l < LaneCount<V>::value; ++l) gain[l] = std::sqrt(power[l]);
  return true;
}

// Ratpoly::Evaluate for the numerator (g, 0) and the denominator with
// coefficients (c_k, 0), for one channel, by Ratpoly's own rule: where the
// denominator nearly vanishes it drops common powers and may give 1 or the
// pole value.
template <class V>
inline std::complex<double> EvaluateExactly(double gain, const V* coeff, std::size_t lane, int modelOrder,
                                            const std::complex<double>& z) {
  using namespace ComplexArithmetic;
  typedef std::complex<double> Complex;
  // The parts from index skip on: the denominator of degree 0 is the
  // constant 1, and the numerator is the constant g, whose coefficient list
  // from index 1 on is empty.
  const auto parts = [&](int skip, Complex& num, Complex& den) {
    num = skip == 0 ? Complex(gain, 0) : Complex(0);
    if (modelOrder == 0) {
      den = Complex(1.0, 0);
      return;
    }
    Complex value(0), power(1);
    for (int k = skip; k <= modelOrder; ++k) {
      value = Add(Multiply(Complex(coeff[k][lane], 0), power), value);
      power = Multiply(power, z);
    }
    den = value;
  };
  return Ratpoly<Complex>::EvaluateParts(parts, modelOrder);
}

// TransferSpectrum::Evaluate of one lane's transfer function, point by point.
template <class V>
inline void ExactSpectrum(const Plan& plan, double gain, const V* coeff, std::size_t lane, double* spectrum) {
  const std::size_t bins = static_cast<std::size_t>(plan.NumBins());
  const int perBin = plan.EvaluationsPerBin();
  const double k = static_cast<double>(perBin);
  const std::complex<double>* points = plan.Points();
  for (std::size_t i = 0; i < bins; ++i) {
    double acc = 0;
    for (int j = 0; j < perBin; ++j) {
      const std::complex<double> v = EvaluateExactly(gain, coeff, lane, plan.ModelOrder(), *points++);
      acc = (v.real() * v.real() + v.imag() * v.imag()) + acc;
    }
    acc = acc / k;
    spectrum[i] = std::isnan(acc) ? std::numeric_limits<double>::quiet_NaN() : acc;
  }
}

// BlockPowers in the path's own instruction set for cOwnBlocksAtOnce blocks
// from `block` on, one after another in out, the four points of a block as
// the lanes of one pack and the blocks' chains side by side: each point's
// products are the same operations on the same operands, so the powers are
// the same bits. Where the plan holds no powers (beyond the shared table's
// bound), every group builds them itself: point by point they took as long
// as evaluating. (Each power's packs transposed in registers into its points'
// entries, whole stores in place of single ones, took longer.)
inline void OwnBlockPowers(const std::complex<double>* points, std::size_t numPoints, std::size_t block,
                           int modelOrder, double* out) {
  typedef LaneVector<cPointsPerBlock> Quad;
  constexpr std::size_t runs = cOwnBlocksAtOnce;
  const std::size_t powers = static_cast<std::size_t>(modelOrder) + 1;
  const std::size_t blockValues = cPointsPerBlock * powers * cPowerStride;
  Quad zr[runs], zi[runs], pr[runs], pi[runs];
  for (std::size_t r = 0; r < runs; ++r) {
    pi[r] = Quad{};
    for (std::size_t q = 0; q < cPointsPerBlock; ++q) {
      std::size_t point = (block + r) * cPointsPerBlock + q;
      if (point >= numPoints) point = numPoints - 1;
      zr[r][q] = points[point].real();
      zi[r][q] = points[point].imag();
      pr[r][q] = 1;
    }
  }
  for (std::size_t k = 0; k < powers; ++k)
    Unrolled<runs>([&](auto run) {
      constexpr std::size_t r = decltype(run)::value;
      double* entry = out + r * blockValues + k * cPointsPerBlock * cPowerStride;
      for (std::size_t q = 0; q < cPointsPerBlock; ++q) {
        entry[q * cPowerStride] = pr[r][q];
        entry[q * cPowerStride + 1] = pi[r][q];
      }
      // ComplexArithmetic::Multiply(power, z).
      const Quad re = pr[r] * zr[r] - pi[r] * zi[r];
      const Quad im = pr[r] * zi[r] + pi[r] * zr[r];
      pr[r] = re;
      pi[r] = im;
    });
}

// TransferSpectrum::Evaluate of every lane's transfer function g / A(z).
template <class V>
inline bool EvaluateGroup(const Plan& plan, std::size_t count, Workspace<V>& workspace, const V& gain,
                          double* spectrum, const std::atomic<bool>* cancel) {
  const std::size_t bins = static_cast<std::size_t>(plan.NumBins());
  const int perBin = plan.EvaluationsPerBin();
  if (bins == 0) return true;
  if (perBin <= 0) {
    for (std::size_t c = 0; c < count; ++c)
      for (std::size_t i = 0; i < bins; ++i) spectrum[c * bins + i] = std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  const int p = plan.ModelOrder();
  const std::size_t powers = plan.PowersPerPoint();
  const std::size_t numPoints = plan.NumPoints();
  const std::size_t pointsPerBin = static_cast<std::size_t>(perBin);
  const double k = static_cast<double>(perBin);
  const double vanishing = Ratpoly<std::complex<double>>::sVanishing;
  const V* coeff = workspace.Coefficients();
  V quietNaN, one;
  Lanes::Broadcast(quietNaN, std::numeric_limits<double>::quiet_NaN());
  Lanes::Broadcast(one, 1.0);
  const bool reciprocalExact = (pointsPerBin & (pointsPerBin - 1)) == 0;
  const double reciprocal = 1.0 / k;

  V acc{}, smallest;
  Lanes::Broadcast(smallest, std::numeric_limits<double>::infinity());
  std::size_t point = 0, bin = 0, pointOfBin = 0;
  for (std::size_t block = 0; point < numPoints; ++block) {
    if (Cancelled(cancel)) return false;
    const double* table = plan.SharedBlockPowers(block);
    if (table == nullptr) {
      const std::size_t run = block % cOwnBlocksAtOnce;
      if (run == 0) OwnBlockPowers(plan.Points(), numPoints, block, p, workspace.Powers());
      table = workspace.Powers() + run * cPointsPerBlock * powers * cPowerStride;
    }

    // A(z) = sum of (c_k, 0) * z^k, added lowest power first, for every point
    // of the block: (c pr - 0 pi, c pi + 0 pr) + value.
    // Of degree 0 it is the constant 1.
    V re[cPointsPerBlock] = {}, im[cPointsPerBlock] = {};
    if (p == 0) {
      for (std::size_t q = 0; q < cPointsPerBlock; ++q) re[q] = one;
    } else {
      for (std::size_t j = 0; j < powers; ++j) {
        const V& c = coeff[j];
        const double* entry = table + j * cPointsPerBlock * cPowerStride;
        for (std::size_t q = 0; q < cPointsPerBlock; ++q) {
          const double* e = entry + q * cPowerStride;
          re[q] = (c * e[0] - 0.0 * e[1]) + re[q];
          im[q] = (c * e[1] + 0.0 * e[0]) + im[q];
        }
      }
    }

    // Smith's division of (g, 0) by A(z), both branches in lanes, for the
    // points of the block side by side so that their divisions overlap.
    V vre[cPointsPerBlock], vim[cPointsPerBlock];
    for (std::size_t q = 0; q < cPointsPerBlock; ++q) {
      const V& dre = re[q];
      const V& dim = im[q];
      // |x| by a select keeps -0 as -0, which compares as fabs's +0 does.
      V absRe, absIm;
      Lanes::Select(absRe, dre < 0.0, -dre, dre);
      Lanes::Select(absIm, dim < 0.0, -dim, dim);
      const auto imagLarger = absIm > absRe;
      V a, b;
      Lanes::Select(a, imagLarger, dre, dim);
      Lanes::Select(b, imagLarger, dim, dre);
      const V r = a / b;
      const V t = a * r + b;
      const V gr = gain * r;
      const V zr = 0.0 * r;
      V numRe, numIm;
      Lanes::Select(numRe, imagLarger, gr + 0.0, zr + gain);
      Lanes::Select(numIm, imagLarger, zr - gain, 0.0 - gr);
      vre[q] = numRe / t;
      vim[q] = numIm / t;
      const V size = absRe + absIm;
      Lanes::Select(smallest, size < smallest, size, smallest);
    }

    // |v|^2 summed over each bin's points in their order, then / K.
    for (std::size_t q = 0; q < cPointsPerBlock && point < numPoints; ++q, ++point) {
      acc = (vre[q] * vre[q] + vim[q] * vim[q]) + acc;
      if (++pointOfBin == pointsPerBin) {
        // x / K is x * (1 / K) exactly when K is a power of two (1 among them).
        V mean;
        if (reciprocalExact)
          mean = acc * reciprocal;
        else
          mean = acc / k;
        // Every NaN as the one quiet NaN, as TransferSpectrum gives it.
        Lanes::Select(mean, mean == mean, mean, quietNaN);
        for (std::size_t c = 0; c < count; ++c) spectrum[c * bins + bin] = mean[c];
        acc = V{};
        pointOfBin = 0;
        ++bin;
      }
    }
  }

  // |A| < 1e-20 needs |re| + |im| < 2e-20. A channel whose A(z) comes that
  // close to vanishing anywhere on the grid (rare: degenerate channels) has
  // its spectrum taken again with Ratpoly's own rules, point by point.
  for (std::size_t c = 0; c < count; ++c)
    if (smallest[c] < 4.0 * vanishing) {
      if (Cancelled(cancel)) return false;
      ExactSpectrum(plan, gain[c], coeff, c, spectrum + c * bins);
    }
  return true;
}

}  // namespace detail

namespace detail {

// The output steps, one per kind of GroupOutput, each after the group's fit
// (FitGroup's gain, filter, stages and exponents in the workspace); false if
// cancelled.

// The binned spectra, each equal bit for bit to the per-channel path's.
template <class V>
inline bool StoreOutput(const Plan& plan, std::size_t count, Workspace<V>& workspace, const V& gain,
                        const SpectrumOutput& output, const std::atomic<bool>* cancel) {
  double* spectrum = output.spectrum;
  if (!EvaluateGroup(plan, count, workspace, gain, spectrum, cancel)) return false;
  const std::size_t bins = static_cast<std::size_t>(plan.NumBins());
  const int* exponents = workspace.UnitExponents();
  for (std::size_t c = 0; c < count; ++c)
    if (exponents[c] != 0)
      for (std::size_t i = 0; i < bins; ++i)
        spectrum[c * bins + i] = UnitScale::InUnits(spectrum[c * bins + i], exponents[c]);
  return true;
}

// Values `first` to `last` of each lane in use, each NaN as the one quiet
// NaN: which NaN an operation returns depends on how the compiler ordered its
// operands, and the models must have the same bits from every build and path.
// Powers are given the lanes' exponents, fitted and target, to be put into
// the target's units: InUnits(v, e) is UnitFree(v, e, 0).
template <class V>
inline void StoreModelValues(const ModelArray& array, const V* values, std::size_t first, std::size_t last,
                             std::size_t count, const int* fitted = nullptr, const int* target = nullptr) {
  if (array.data == nullptr) return;
  for (std::size_t j = first; j <= last; ++j)
    for (std::size_t c = 0; c < count; ++c) {
      const double value =
          fitted != nullptr ? UnitScale::UnitFree(values[j][c], fitted[c], target != nullptr ? target[c] : 0)
                            : values[j][c];
      array.data[c * array.channelStride + (j - first) * array.valueStride] =
          value == value ? value : std::numeric_limits<double>::quiet_NaN();
    }
}

// The fitted models: exactly the values of the fit behind the spectra, so
// that the square root of the final power over the filter, evaluated as the
// spectrum evaluates it, gives that spectrum bit for bit; for a channel
// UnitScale normalises, the last unit-free stage power does so, and the
// result goes back into units as the spectrum does.
template <class V>
inline bool StoreOutput(const Plan& plan, std::size_t count, Workspace<V>& workspace, const V&,
                        const ModelOutputs& outputs, const std::atomic<bool>*) {
  const std::size_t p = static_cast<std::size_t>(plan.ModelOrder());
  StoreModelValues(outputs.filter, workspace.Coefficients(), 0, p, count);
  if (p > 0) StoreModelValues(outputs.reflections, workspace.Reflections(), 1, p, count);
  const int* exponents = workspace.UnitExponents();
  StoreModelValues(outputs.stagePowers, workspace.StagePowers(), 0, p, count, exponents);
  StoreModelValues(outputs.finalPower, workspace.StagePowers(), p, p, count, exponents);
  StoreModelValues(outputs.unitFreeStagePowers, workspace.StagePowers(), 0, p, count, exponents,
                   workspace.NormalisingExponents());
  return true;
}

// One span's update in a pooled fit: UpdateErrors, but for the one lane its
// generic loop, since the one lane's blocked update (made for a single
// record's long run) took 1.2-1.5 times as long over a pooled fit's spans.
template <class V>
inline void SpanUpdate(const V& k, V* wk1, V* wk2, std::size_t length, V& numIo, V& s1Io, V& s2Io) {
  UpdateErrors(k, wk1, wk2, length, numIo, s1Io, s2Io);
}
inline void SpanUpdate(const ::Lanes::PlainLanes<1>& k, ::Lanes::PlainLanes<1>* wk1, ::Lanes::PlainLanes<1>* wk2,
                       std::size_t length, ::Lanes::PlainLanes<1>& numIo, ::Lanes::PlainLanes<1>& s1Io,
                       ::Lanes::PlainLanes<1>& s2Io) {
  UpdateErrors< ::Lanes::PlainLanes<1>>(k, wk1, wk2, length, numIo, s1Io, s2Io);
}

// Where the lanes that share the trials differ in their gaps: runs[i], per
// lane, is how many samples from trial position i on lie in that lane's
// segment (0 at a gap, the rest of the trial in a lane without gaps), and
// positions[first[t]] .. positions[first[t + 1] - 1] are, in increasing
// order, the positions of trial t where some lane has a gap. Stage m's
// update at position i reads positions i .. i + m + 1 of the errors before
// it, so it is the lane's own iff they lie in one of its segments, that is
// runs[i] >= m + 2; only positions within m + 1 before a gap can fail that.
template <class V>
struct GapLayout {
  const V* runs;
  const std::size_t* positions;
  const std::size_t* first;
};

// UpdateErrors (FirstStageErrors with firstStage) over indices where some
// lane's errors straddle a gap: every lane is updated, and each product
// enters its lane's sums only where runs[i] >= least, +0 taken in its place
// elsewhere. A blend, not a product with 0: the values beyond a lane's
// segments are not its own and may be anything. An accumulator that starts
// at +0 is never -0, so adding +0 leaves it as it was, and each lane's sums
// are those of its segments alone, bit for bit.
template <bool firstStage, class V>
inline void MaskedErrors(const V& k, V* wk1, V* wk2, const V* runs, double least, std::size_t length, V& numIo,
                         V& s1Io, V& s2Io) {
  typedef PacksOf<V> Packs;
  typedef typename Packs::Pack P;
  P num[Packs::count], s1[Packs::count], s2[Packs::count];
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    num[pack] = Packs::Of(numIo, pack);
    s1[pack] = Packs::Of(s1Io, pack);
    s2[pack] = Packs::Of(s2Io, pack);
  });
  const V kLocal = k;
  const P zero{};
  for (std::size_t i = 0; i < length; ++i)
    Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
      const P kp = Packs::Of(kLocal, pack);
      P new1, new2;
      if constexpr (firstStage) {
        const P product = kp * Packs::Of(wk1[i + 1], pack);
        new1 = product + Packs::Of(wk1[i], pack);
        new2 = product + Packs::Of(wk1[i + 2], pack);
      } else {
        new1 = kp * Packs::Of(wk2[i], pack) + Packs::Of(wk1[i], pack);
        new2 = kp * Packs::Of(wk1[i + 1], pack) + Packs::Of(wk2[i + 1], pack);
      }
      Packs::Of(wk1[i], pack) = new1;
      Packs::Of(wk2[i], pack) = new2;
      const auto valid = Packs::Of(runs[i], pack) >= least;
      P a, b, c;
      Lanes::Select(a, valid, new1 * new2, zero);
      Lanes::Select(b, valid, new1 * new1, zero);
      Lanes::Select(c, valid, new2 * new2, zero);
      num[pack] = num[pack] + a;
      s1[pack] = s1[pack] + b;
      s2[pack] = s2[pack] + c;
    });
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    Packs::Of(numIo, pack) = num[pack];
    Packs::Of(s1Io, pack) = s1[pack];
    Packs::Of(s2Io, pack) = s2[pack];
  });
}

// Stage m's update of one trial, indices 0 .. length - 1, with `numGaps`
// gap positions: the masked loop over the m + 2 indices that end at each gap,
// the plain one between them (both leave the next index unwritten, so the
// pieces run one after another as one loop would).
template <bool firstStage, class V>
inline void GappedUpdate(const V& kIn, V* wk1, V* wk2, const V* runs, const std::size_t* gaps, std::size_t numGaps,
                         std::size_t m, std::size_t length, V& numIo, V& s1Io, V& s2Io) {
  // Copies: k and the sums by reference could be any pack the loops store,
  // and would be read again from memory after every store.
  const V k = kIn;
  V num = numIo, s1 = s1Io, s2 = s2Io;
  const auto plain = [&](std::size_t from, std::size_t to) MEM_LAMBDA_INLINE {
    if (firstStage)
      FirstStageErrors(k, wk1 + from, wk2 + from, to - from, num, s1, s2);
    else
      SpanUpdate(k, wk1 + from, wk2 + from, to - from, num, s1, s2);
  };
  const double least = static_cast<double>(m + 2);
  std::size_t i = 0;
  for (std::size_t g = 0; g < numGaps && i < length; ++g) {
    const std::size_t from = std::max(i, gaps[g] > m + 1 ? gaps[g] - m - 1 : std::size_t(0));
    const std::size_t to = std::min(gaps[g] + 1, length);
    if (to <= from) continue;
    if (from > i) plain(i, from);
    MaskedErrors<firstStage>(k, wk1 + from, wk2 + from, runs + from, least, to - from, num, s1, s2);
    i = to;
  }
  if (i < length) plain(i, length);
  numIo = num;
  s1Io = s1;
  s2Io = s2;
}

// The fit an output step reads: each lane's channel by Burg's recursion. A
// kind whose fit differs (one pooled over a channel's segments in the lanes)
// gives an overload of its own beside its output step.
template <class V, class Output>
inline bool FitFor(const Output&, const Plan& plan, const double* samples, std::size_t count,
                   Workspace<V>& workspace, V& gain, const std::atomic<bool>* cancel) {
  return FitGroup(plan, samples, count, workspace, gain, cancel);
}

// Burg's recursion over segments for every lane at once, the segments being
// spans that every lane shares: span s is [starts[s], starts[s] + lengths[s])
// of wk1, which holds each lane's samples, normalised and detrended (a lane
// without a span's samples holds zeros there: a zero error stays zero through
// every update and adds +0 to every sum, and an accumulator that starts at +0
// is never -0, so the zeros leave each sum's bits as they would be without
// the span). Every sum of a stage runs over the spans in order and within
// each over its samples in order, one accumulator across spans; each stage's
// error update also gives the next stage's sums, span after span with the
// accumulators carried on, as in FitGroup. A stage no span takes part in has
// zero sums, below the silence bound: k = -1. The first power is the sum of
// squares over `count` (each lane's sample count). Leaves the filter in
// coeff[0..stages], each stage's k and clamped power, and the final clamped
// power in `power`; false if cancelled. Each lane's operations are those of
// its channel fitted alone (PooledFitLane: one lane of this), so the bits are
// the same.
template <class V>
inline bool SpanStagesFrom(const std::size_t* starts, const std::size_t* lengths, std::size_t numSpans,
                           std::size_t stages, const V& count, const V& sumOfSquares, const V& firstNum,
                           const V& firstS1, const V& firstS2, V* wk1,
                           V* wk2, V* coeff, V* wkm, V* reflections, V* stagePowers, V& power,
                           const std::atomic<bool>* cancel, bool forwardUnwritten,
                           const GapLayout<V>* gaps = nullptr);

template <class V>
inline bool SpanStages(const std::size_t* starts, const std::size_t* lengths, std::size_t numSpans,
                       std::size_t stages, const V& count, V* wk1, V* wk2, V* coeff, V* wkm, V* reflections,
                       V* stagePowers, V& power, const std::atomic<bool>* cancel) {
  V zero{};
  V sumOfSquares{}, num{}, s1{}, s2{};
  for (std::size_t s = 0; s < numSpans; ++s) {
    const V* y = wk1 + starts[s];
    V* e2 = wk2 + starts[s];
    const std::size_t n = lengths[s];
    for (std::size_t i = 0; i < n; ++i) sumOfSquares = sumOfSquares + y[i] * y[i];
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const V forward = y[i + 1];
      e2[i] = forward;
      num = num + y[i] * forward;
      s1 = s1 + y[i] * y[i];
      s2 = s2 + forward * forward;
    }
    e2[n - 1] = zero;
  }

  return SpanStagesFrom(starts, lengths, numSpans, stages, count, sumOfSquares, num, s1, s2, wk1, wk2, coeff, wkm,
                        reflections, stagePowers, power, cancel, false);
}

// SpanStages after its first pass, whose sums are given: the sum of squares
// and the first stage's three sums, with wk2 holding the forward errors or,
// with forwardUnwritten, wk2 unwritten: the forward errors are then wk1[i + 1]
// and the first stage's update reads wk1 alone (FirstStageErrors, the same
// operations), one pass over an array fewer. With `gaps`, the lanes' segments
// are the spans less each lane's gaps (GapLayout), and `count` each lane's
// own sample count.
template <class V>
inline bool SpanStagesFrom(const std::size_t* starts, const std::size_t* lengths, std::size_t numSpans,
                           std::size_t stages, const V& count, const V& sumOfSquares, const V& firstNum,
                           const V& firstS1, const V& firstS2, V* wk1,
                           V* wk2, V* coeff, V* wkm, V* reflections, V* stagePowers, V& power,
                           const std::atomic<bool>* cancel, bool forwardUnwritten, const GapLayout<V>* gaps) {
  V zero{};
  V num = firstNum, s1 = firstS1, s2 = firstS2;
  power = sumOfSquares / count;
  Lanes::Select(stagePowers[0], power < 0.0, zero, power);
  Lanes::Broadcast(coeff[0], 1.0);
  const auto update = [&](std::size_t m, const V& k, V& numIo, V& s1Io, V& s2Io) MEM_LAMBDA_INLINE {
    numIo = zero;
    s1Io = zero;
    s2Io = zero;
    for (std::size_t s = 0; s < numSpans; ++s) {
      if (lengths[s] <= m + 1) continue;
      V stageNum = numIo, stageS1 = s1Io, stageS2 = s2Io;
      if (m == 1 && forwardUnwritten)
        FirstStageErrors(k, wk1 + starts[s], wk2 + starts[s], lengths[s] - 2, stageNum, stageS1, stageS2);
      else
        SpanUpdate(k, wk1 + starts[s], wk2 + starts[s], lengths[s] - m - 1, stageNum, stageS1, stageS2);
      numIo = stageNum;
      s1Io = stageS1;
      s2Io = stageS2;
    }
  };
  if (gaps == nullptr)
    return BurgStages(stages, power, num, s1, s2, coeff, wkm, reflections, stagePowers, cancel, update);
  // The same with the gapped lanes' trials in pieces (GappedUpdate), a loop
  // of its own, so that the loop without gaps stays as it is.
  const auto gappedUpdate = [&](std::size_t m, const V& k, V& numIo, V& s1Io, V& s2Io) {
    numIo = zero;
    s1Io = zero;
    s2Io = zero;
    for (std::size_t s = 0; s < numSpans; ++s) {
      if (lengths[s] <= m + 1) continue;
      V stageNum = numIo, stageS1 = s1Io, stageS2 = s2Io;
      const std::size_t numGaps = gaps->first[s + 1] - gaps->first[s];
      const V* runs = gaps->runs + starts[s];
      const std::size_t* positions = gaps->positions + gaps->first[s];
      if (m == 1 && forwardUnwritten)
        GappedUpdate<true>(k, wk1 + starts[s], wk2 + starts[s], runs, positions, numGaps, m, lengths[s] - m - 1,
                           stageNum, stageS1, stageS2);
      else
        GappedUpdate<false>(k, wk1 + starts[s], wk2 + starts[s], runs, positions, numGaps, m, lengths[s] - m - 1,
                            stageNum, stageS1, stageS2);
      numIo = stageNum;
      s1Io = stageS1;
      s2Io = stageS2;
    }
  };
  return BurgStages(stages, power, num, s1, s2, coeff, wkm, reflections, stagePowers, cancel, gappedUpdate);
}

// One channel's segments, normalised and each detrended on its own, one after
// another in wk1 (n x trials of room), their starts and lengths there, and
// with `positions` each one's first sample as t * n + i of trial t; returns
// the sample count.
inline std::size_t LaneSegments(const Plan& plan, const Segments& segments, const double* samples, int exponent,
                                bool infinite, ::Lanes::PlainLanes<1>* wk1, std::vector<std::size_t>& starts,
                                std::vector<std::size_t>& lengths, std::vector<std::size_t>* positions) {
  typedef ::Lanes::PlainLanes<1> One;
  const std::size_t n = plan.NumSamples();
  starts.clear();
  lengths.clear();
  if (positions != nullptr) positions->clear();
  std::size_t used = 0;
  for (std::size_t t = 0; t < segments.numTrials; ++t) {
    const double* x = samples + t * segments.trialStride;
    for (std::size_t i = 0; i < n;) {
      if (std::isnan(x[i])) {
        ++i;
        continue;
      }
      if (positions != nullptr) positions->push_back(t * n + i);
      const std::size_t start = used;
      for (; i < n && !std::isnan(x[i]); ++i)
        wk1[used++][0] = exponent != 0 ? UnitScale::Normalised(x[i], exponent) : x[i];
      const std::size_t length = used - start;
      One* y = wk1 + start;
      if (plan.DetrendOption() == 1) {
        double sum = 0;
        for (std::size_t j = 0; j < length; ++j) sum = sum + y[j][0];
        const double mean = sum / static_cast<double>(length);
        for (std::size_t j = 0; j < length; ++j) y[j][0] = y[j][0] - mean;
      } else if (plan.DetrendOption() == 2) {
        // The two sums in one loop: two chains that wait on no other.
        double sxy = 0, sy = 0, sx, sxx;
        for (std::size_t j = 0; j < length; ++j) {
          sxy = sxy + static_cast<double>(j) * y[j][0];
          sy = sy + y[j][0];
        }
        Detrend::AbscissaSums(length, sx, sxx);
        const double count = static_cast<double>(length);
        const double slope = (sxy - (sx * sy) / count) / (sxx - (sx * sx) / count);
        const double intercept = (sy - slope * sx) / count;
        for (std::size_t j = 0; j < length; ++j) y[j][0] = y[j][0] - (slope * static_cast<double>(j) + intercept);
      }
      starts.push_back(start);
      lengths.push_back(length);
    }
  }
  const std::size_t numSegments = starts.size();
  // Among other segments, a line through one sample passes through it and
  // leaves it 0; the line's formula gives 0 / 0, which would make the whole
  // channel NaN. Alone, it stays the single record's fit.
  if (plan.DetrendOption() == 2 && numSegments > 1)
    for (std::size_t s = 0; s < numSegments; ++s)
      if (lengths[s] == 1) wk1[starts[s]][0] = infinite ? wk1[starts[s]][0] : 0.0;
  return used;
}

// Burg's recursion over one channel's segments, the lane's own arithmetic
// (scalar: the segments of the lanes differ), written to lane `lane` of the
// workspace. Every sum of a stage (the numerator and the two energies) runs
// over the segments in order and within each over its samples in order, one
// accumulator across segments: the single-record loop run over the segments
// one after another. Only segments longer than m take part in stage m, and
// each segment's errors are updated within its own span. The first power is
// the sum of squares of all samples over their count; the silence bound,
// k = -1 where no segment takes part, and the clamp are the single record's,
// applied to the pooled sums. The channel is normalised (UnitScale) by its
// largest magnitude over all segments, and each segment detrended on its
// own. One segment gives the single-record fit bit for bit. A channel with
// no sample, or with an infinite one, has every value NaN.
template <class V>
inline void PooledFitLane(const Plan& plan, const Segments& segments, const double* samples, std::size_t lane,
                          Workspace<V>& workspace, V& gain) {
  typedef ::Lanes::PlainLanes<1> One;
  typename Workspace<V>::PooledBuffers& buffers = workspace.PooledFitBuffers();
  std::vector<std::size_t>& starts = buffers.starts;
  std::vector<std::size_t>& lengths = buffers.lengths;
  const std::size_t n = plan.NumSamples();
  const int p = plan.ModelOrder();
  const std::size_t stages = static_cast<std::size_t>(p);
  const std::size_t trials = segments.numTrials;
  V* coefficients = workspace.Coefficients();
  V* reflections = workspace.Reflections();
  V* stagePowers = workspace.StagePowers();

  double largest = 0;
  bool infinite = false;
  for (std::size_t t = 0; t < trials; ++t) {
    const double* x = samples + t * segments.trialStride;
    for (std::size_t i = 0; i < n; ++i) {
      const double magnitude = std::fabs(x[i]);
      if (magnitude != magnitude) continue;
      if (magnitude > largest) largest = magnitude;
      if (magnitude == std::numeric_limits<double>::infinity()) infinite = true;
    }
  }
  const int exponent = infinite ? 0 : UnitScale::ExponentFor(largest, false);
  workspace.UnitExponents()[lane] = exponent;
  workspace.NormalisingExponents()[lane] = infinite ? 0 : UnitScale::NormalisingExponent(largest, false);

  buffers.oneBackward.Reserve(n * trials);
  buffers.oneForward.Reserve(n * trials);
  buffers.oneFilter.Reserve(stages + 1);
  buffers.onePrevious.Reserve(stages + 1);
  buffers.oneReflections.Reserve(stages + 1);
  buffers.onePowers.Reserve(stages + 1);
  One* wk1 = buffers.oneBackward.Data();
  One* wk2 = buffers.oneForward.Data();
  One* coeff = buffers.oneFilter.Data();
  const std::size_t used = LaneSegments(plan, segments, samples, exponent, infinite, wk1, starts, lengths, nullptr);
  const std::size_t numSegments = starts.size();

  if (used == 0 || infinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i <= stages; ++i) {
      coefficients[i][lane] = nan;
      reflections[i][lane] = nan;
      stagePowers[i][lane] = nan;
    }
    gain[lane] = nan;
    return;
  }
  One count, power;
  count[0] = static_cast<double>(used);
  SpanStages(starts.data(), lengths.data(), numSegments, stages, count, wk1, wk2, coeff,
             buffers.onePrevious.Data(), buffers.oneReflections.Data(), buffers.onePowers.Data(), power, nullptr);
  gain[lane] = std::sqrt(power[0]);
  for (std::size_t i = 0; i <= stages; ++i) {
    coefficients[i][lane] = coeff[i][0];
    if (i > 0) reflections[i][lane] = buffers.oneReflections.Data()[i][0];
    stagePowers[i][lane] = buffers.onePowers.Data()[i][0];
  }
}

// Which lanes' channels fit side by side: those with only finite samples
// ("whole"), whose segments are their whole trials, and those with gaps
// (NaN) but no infinity and some sample ("gapped"), whose segments are their
// trials less the gaps. Writes each such channel's largest magnitude (over
// its samples that are not NaN); returns how many there are. The others
// (an infinity, or no sample) have every value NaN.
template <class V>
inline std::size_t FittedLanes(const Plan& plan, const Segments& segments, const double* samples, std::size_t count,
                               bool* whole, bool* gapped, double* largest, double* used, bool* manySegments) {
  const std::size_t n = plan.NumSamples();
  std::size_t fitted = 0;
  for (std::size_t c = 0; c < LaneCount<V>::value; ++c) {
    whole[c] = false;
    gapped[c] = false;
    largest[c] = 0;
    used[c] = 0;
    manySegments[c] = false;
  }
  if (n == 0 || segments.numTrials == 0) return 0;
  for (std::size_t c = 0; c < count; ++c) {
    double top = 0;
    bool infinite = false, gap = false;
    std::size_t taken = 0, starts = 0;
    for (std::size_t t = 0; t < segments.numTrials && !infinite; ++t) {
      const double* x = samples + c * n + t * segments.trialStride;
      // A trial of finite samples, in packs: its largest magnitude, and one
      // segment of n samples. (Branch-free, so that it runs as packs: one
      // test per sample took a sixth of the walkthrough's pooled call.)
      {
        constexpr std::size_t L = LaneCount<V>::value;
        V most{}, finite, infinity;
        Lanes::Broadcast(finite, 1.0);
        Lanes::Broadcast(infinity, std::numeric_limits<double>::infinity());
        std::size_t i = 0;
        for (; i + L <= n; i += L) {
          V value;
          Lanes::Load(value, x + i);
          V magnitude;
          Lanes::Select(magnitude, value < 0.0, -value, value);
          // 0 where a sample is infinite or NaN.
          Lanes::Select(finite, magnitude < infinity, finite, V{});
          Lanes::Select(most, magnitude > most, magnitude, most);
        }
        bool finiteTrial = true;
        double topTrial = 0;
        for (std::size_t l = 0; l < L; ++l) {
          finiteTrial = finiteTrial && finite[l] != 0.0;
          if (most[l] > topTrial) topTrial = most[l];
        }
        for (; i < n; ++i) {
          const double magnitude = std::fabs(x[i]);
          // False for NaN too.
          finiteTrial = finiteTrial && magnitude < std::numeric_limits<double>::infinity();
          if (magnitude > topTrial) topTrial = magnitude;
        }
        // NaN is never the largest: topTrial is that of the samples.
        if (topTrial > top) top = topTrial;
        if (finiteTrial) {
          starts += n > 0 ? 1 : 0;
          taken += n;
          continue;
        }
        // Gaps or an infinity: the samples, the segments (samples after a
        // NaN or at the trial's start) and the infinities, counted in packs.
        const auto isNumber = [](double v) { return v == v ? 1.0 : 0.0; };
        double numbers = isNumber(x[0]), begins = numbers, infinities = 0;
        V numbersV{}, beginsV{}, infinitiesV{}, one;
        Lanes::Broadcast(one, 1.0);
        for (i = 1; i + L <= n; i += L) {
          V value, before, number, previous, magnitude;
          Lanes::Load(value, x + i);
          Lanes::Load(before, x + i - 1);
          Lanes::Select(number, value == value, one, V{});
          Lanes::Select(previous, before == before, one, V{});
          Lanes::Select(magnitude, value < 0.0, -value, value);
          numbersV = numbersV + number;
          beginsV = beginsV + number * (one - previous);
          Lanes::Select(infinitiesV, magnitude == infinity, one, infinitiesV);
        }
        for (std::size_t l = 0; l < L; ++l) {
          numbers += numbersV[l];
          begins += beginsV[l];
          infinities += infinitiesV[l];
        }
        for (i = std::max<std::size_t>(i, 1); i < n; ++i) {
          numbers += isNumber(x[i]);
          begins += isNumber(x[i]) * (1.0 - isNumber(x[i - 1]));
          infinities += std::fabs(x[i]) == std::numeric_limits<double>::infinity() ? 1.0 : 0.0;
        }
        infinities += std::fabs(x[0]) == std::numeric_limits<double>::infinity() ? 1.0 : 0.0;
        infinite = infinities > 0;
        gap = gap || numbers < static_cast<double>(n);
        taken += static_cast<std::size_t>(numbers);
        starts += static_cast<std::size_t>(begins);
      }
    }
    whole[c] = !infinite && !gap;
    gapped[c] = !infinite && gap && taken > 0;
    used[c] = static_cast<double>(taken);
    manySegments[c] = starts > 1;
    largest[c] = whole[c] || gapped[c] ? top : 0;
    fitted += whole[c] || gapped[c] ? 1 : 0;
  }
  return fitted;
}

// Trial x of the group's channels (channel c at x + c * n) into y[0..n),
// zeros in the lanes of channels that are not whole, each lane normalised by its
// UnitScale factors (1 and 1 where it is kept as it is: x * 1 * 1 is x), so
// each value is PooledFitLane's. Read as TransposeLanes reads a group, a
// square of as many samples as a pack has lanes of each channel at a time;
// the detrending's sums of the normalised values (the mean's sum; the line's
// sum and sum of i times the value), each in index order, as they are
// stored.
template <int detrend, class V>
inline void GatherTrial(const double* x, std::size_t n, std::size_t count, const bool* whole, const V& first,
                        const V& second, V* y, V& sumOut, V& sxyOut) {
  typedef PacksOf<V> Packs;
  typedef typename Packs::Pack P;
  constexpr std::size_t packLanes = LaneCount<P>::value;
  P sum[Packs::count] = {}, sxy[Packs::count] = {};
  const V f = first, g = second;
  const auto take = [&](std::size_t i, auto pack, const P& raw) MEM_LAMBDA_INLINE {
    const P value = (raw * Packs::Of(f, pack)) * Packs::Of(g, pack);
    Packs::Of(y[i], pack) = value;
    if constexpr (detrend != 0) sum[pack] = sum[pack] + value;
    if constexpr (detrend == 2) sxy[pack] = sxy[pack] + static_cast<double>(i) * value;
  };
  std::size_t tile = 0;
  for (; n - tile >= packLanes; tile += packLanes)
    Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
      P rows[packLanes];
      Unrolled<packLanes>([&](auto c) MEM_LAMBDA_INLINE {
        const std::size_t channel = pack * packLanes + c;
        if (channel < count && whole[channel])
          Lanes::Load(rows[c], x + channel * n + tile);
        else
          rows[c] = P{};
      });
      Lanes::Transpose(rows);
      Unrolled<packLanes>([&](auto j) MEM_LAMBDA_INLINE { take(tile + j, pack, rows[j]); });
    });
  for (std::size_t i = tile; i < n; ++i) {
    V raw{};
    for (std::size_t c = 0; c < count; ++c)
      if (whole[c]) raw[c] = x[c * n + i];
    Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE { take(i, pack, Packs::Of(raw, pack)); });
  }
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    Packs::Of(sumOut, pack) = sum[pack];
    Packs::Of(sxyOut, pack) = sxy[pack];
  });
}

// One trial's samples y[0..n) detrended in place (detrend 0: none, 1: the
// mean, 2: the line), and its terms of the sum of squares and of the first stage's three sums
// added to theirs, carried on from the trials before it: SpanStages's first
// pass over the span, taken as the samples are detrended, but for its
// forward errors, which stay in y (SpanStagesFrom's forwardUnwritten). n > 0.
// With gaps (GapLayout's runs and positions of the trial), the pairs that
// straddle a lane's gap add +0 to its sums; a gap's sample is 0, and adds +0
// to the sum of squares.
template <int detrend, class V>
inline void FirstStageOfTrial(std::size_t n, const V& mean, const V& slope, const V& intercept, V* y,
                              V& sumOfSquaresIo, V& numIo, V& s1Io, V& s2Io, const V* runs = nullptr,
                              const std::size_t* gaps = nullptr, std::size_t numGaps = 0) {
  typedef PacksOf<V> Packs;
  typedef typename Packs::Pack P;
  FirstStageSums<P> sums[Packs::count];
  const V m = mean, b = slope, a = intercept;
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    sums[pack].sumOfSquares = Packs::Of(sumOfSquaresIo, pack);
    sums[pack].num = Packs::Of(numIo, pack);
    sums[pack].s1 = Packs::Of(s1Io, pack);
    sums[pack].s2 = Packs::Of(s2Io, pack);
  });
  const auto take = [&](std::size_t i, auto pack) MEM_LAMBDA_INLINE {
    P value = Packs::Of(y[i], pack);
    if constexpr (detrend == 1)
      value = value - Packs::Of(m, pack);
    else if constexpr (detrend == 2)
      value = value - (Packs::Of(b, pack) * static_cast<double>(i) + Packs::Of(a, pack));
    if constexpr (detrend != 0) Packs::Of(y[i], pack) = value;
    sums[pack].Take(i, value);
  };
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE { take(0, pack); });
  std::size_t i = 1;
  // The pairs (g - 1, g) and (g, g + 1) of each gap g.
  for (std::size_t g = 0; g < numGaps && i < n; ++g) {
    const std::size_t from = std::max(i, gaps[g]), to = std::min(gaps[g] + 2, n);
    for (; i < from; ++i) Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE { take(i, pack); });
    for (; i < to; ++i)
      Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
        P value = Packs::Of(y[i], pack);
        if constexpr (detrend == 1)
          value = value - Packs::Of(m, pack);
        else if constexpr (detrend == 2)
          value = value - (Packs::Of(b, pack) * static_cast<double>(i) + Packs::Of(a, pack));
        if constexpr (detrend != 0) Packs::Of(y[i], pack) = value;
        sums[pack].TakeMasked(value, Packs::Of(runs[i - 1], pack) >= 2.0);
      });
  }
  for (; i < n; ++i) Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE { take(i, pack); });
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    Packs::Of(sumOfSquaresIo, pack) = sums[pack].sumOfSquares;
    Packs::Of(numIo, pack) = sums[pack].num;
    Packs::Of(s1Io, pack) = sums[pack].s1;
    Packs::Of(s2Io, pack) = sums[pack].s2;
  });
}

// GatherTrial kept out of line: inlined into GatherGappedTrial, its loop's
// counter and sums went through memory, and it took twice as long.
#if defined(__GNUC__) || defined(__clang__)
#define MEM_NOINLINE __attribute__((noinline))
#else
#define MEM_NOINLINE
#endif
template <int detrend, class V>
MEM_NOINLINE void GatherTrialApart(const double* x, std::size_t n, std::size_t count, const bool* whole,
                                   const V& first, const V& second, V* y, V& sumOut, V& sxyOut) {
  GatherTrial<detrend>(x, n, count, whole, first, second, y, sumOut, sxyOut);
}

// GatherTrial for a trial in which some lanes (`gapped`, loaded as the whole
// ones are) have gaps: GatherTrial itself, whose sums are those of the whole
// lanes, then a pass over the gathered trial (in L1 or L2) for the gapped
// lanes' segments. At each cut (position 0, each gap position of any lane,
// and the position after it) the lanes that enter a gap close the segment
// before it, whose sums (GatherTrial's, in index order from +0, j counted
// from the segment's start) give its detrending; the lanes that leave one
// start their sums and j afresh; a gap's value is 0. Between the cuts the
// pass is a loop of its own, so that its sums stay in registers (with the
// cuts in GatherTrial's loop they went through memory, and the gather took
// three times as long). Each cut's gap lanes (1, else 0) go to cutGaps. Lane
// c's k-th segment is closed at closed + 4 * ((n + 1) * c + k) as its mean
// (in [1]), or its line's slope and intercept ([0] and [1]). `manySegments`
// says which lanes have more than one segment: a segment of one sample among
// others is left 0 (PooledFitLane).
template <int detrend, class V>
inline void GatherGappedTrial(const double* x, std::size_t n, std::size_t count, const bool* loaded,
                              const bool* gapped, const bool* manySegments, const V& first, const V& second,
                              const std::size_t* cuts, std::size_t numCuts, V* y, V* cutGaps, double* closed,
                              V& sumOut, V& sxyOut) {
  typedef PacksOf<V> Packs;
  typedef typename Packs::Pack P;
  constexpr std::size_t lanes = LaneCount<V>::value;
  GatherTrialApart<detrend>(x, n, count, loaded, first, second, y, sumOut, sxyOut);
  P sum[Packs::count] = {}, sxy[Packs::count] = {}, j[Packs::count] = {};
  const P zero{}, one = zero + 1.0;
  V inGap;
  {
    // Before the trial, a gapped lane is as in a gap: it starts at 0.
    double start[lanes];
    for (std::size_t c = 0; c < lanes; ++c) start[c] = gapped[c] ? 1.0 : 0.0;
    std::memcpy(&inGap, start, sizeof inGap);
  }
  std::size_t closes[lanes] = {};
  // Lane c's segment closed at index i: its sums, length and last value.
  const auto close = [&](std::size_t c, double s, double sx, double length, std::size_t i) {
    double* segment = closed + 4 * ((n + 1) * c + closes[c]++);
    segment[0] = s;
    segment[1] = sx;
    segment[2] = length;
    segment[3] = y[i - 1][c];
  };
  const auto lanesOf = [](const V& v, double* out) { std::memcpy(out, &v, sizeof(V)); };
  const auto sums = [&](std::size_t from, std::size_t to) {
    if constexpr (detrend != 0)
      Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
        P s = sum[pack], sx = sxy[pack], k = j[pack];
        for (std::size_t i = from; i < to; ++i) {
          const P value = Packs::Of(y[i], pack);
          s = s + value;
          if constexpr (detrend == 2) sx = sx + k * value;
          k = k + one;
        }
        sum[pack] = s;
        sxy[pack] = sx;
        j[pack] = k;
      });
  };
  const auto whole = [&](V& v, const P* packs) {
    Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE { Packs::Of(v, pack) = packs[pack]; });
  };
  std::size_t i = 0;
  for (std::size_t k = 0; k < numCuts; ++k) {
    sums(i, cuts[k]);
    i = cuts[k];
    const V value = y[i];
    V now, change, s, sx, length, kept, ones;
    Lanes::Broadcast(ones, 1.0);
    Lanes::Select(now, value == value, V{}, ones);
    change = now - inGap;
    whole(s, sum);
    whole(sx, sxy);
    whole(length, j);
    double entering[lanes], ss[lanes], sxs[lanes], lengths[lanes];
    lanesOf(change, entering);
    lanesOf(s, ss);
    lanesOf(sx, sxs);
    lanesOf(length, lengths);
    for (std::size_t c = 0; c < lanes; ++c)
      if (entering[c] > 0.5) close(c, ss[c], sxs[c], lengths[c], i);
    const auto leaving = change < -0.5;
    Lanes::Select(kept, leaving, V{}, s);
    s = kept;
    Lanes::Select(kept, leaving, V{}, sx);
    sx = kept;
    Lanes::Select(kept, leaving, V{}, length);
    length = kept;
    Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
      sum[pack] = Packs::Of(s, pack);
      sxy[pack] = Packs::Of(sx, pack);
      j[pack] = Packs::Of(length, pack);
    });
    Lanes::Select(kept, now > 0.5, V{}, value);
    y[i] = kept;
    cutGaps[k] = now;
    inGap = now;
    sums(i, i + 1);
    ++i;
  }
  sums(i, n);
  // The segments that reach the trial's end.
  {
    V s, sx, length;
    whole(s, sum);
    whole(sx, sxy);
    whole(length, j);
    double gap[lanes], ss[lanes], sxs[lanes], lengths[lanes];
    lanesOf(inGap, gap);
    lanesOf(s, ss);
    lanesOf(sx, sxs);
    lanesOf(length, lengths);
    for (std::size_t c = 0; c < lanes; ++c)
      if (gapped[c] && gap[c] == 0.0) close(c, ss[c], sxs[c], lengths[c], n);
  }
  for (std::size_t c = 0; c < lanes; ++c)
    for (std::size_t k = 0; k < closes[c]; ++k) {
      double* segment = closed + 4 * ((n + 1) * c + k);
      const double s = segment[0], sx = segment[1], length = segment[2], last = segment[3];
      double b = 0.0, a = 0.0;
      if (detrend == 1) {
        a = s / length;
      } else if (detrend == 2 && length == 1.0 && manySegments[c]) {
        // value - (-0 * 0 + value) is +0 whatever the value's sign.
        b = -0.0;
        a = last;
      } else if (detrend == 2) {
        double ax, axx;
        Detrend::AbscissaSums(static_cast<std::size_t>(length), ax, axx);
        b = (sx - (ax * s) / length) / (axx - (ax * ax) / length);
        a = (s - b * ax) / length;
      }
      segment[0] = b;
      segment[1] = a;
    }
}

// FirstStageOfTrial for the trial GatherGappedTrial gathered: the whole
// lanes detrended by the trial's mean or line, each gapped lane's segments
// by their own (`closed`, in order; j counted from each segment's start),
// its gaps left 0, and at the cuts (where every pair that straddles a gap
// lies) the first stage's sums masked as in FirstStageOfTrial.
template <int detrend, class V>
inline void FirstStageOfGappedTrial(std::size_t n, const V& mean, const V& slope, const V& intercept, V* y,
                                    V& sumOfSquaresIo, V& numIo, V& s1Io, V& s2Io, const bool* gapped,
                                    const std::size_t* cuts, std::size_t numCuts, const V* cutGaps,
                                    const double* closed) {
  typedef PacksOf<V> Packs;
  typedef typename Packs::Pack P;
  constexpr std::size_t lanes = LaneCount<V>::value;
  FirstStageSums<P> sums[Packs::count];
  V m = mean, b = slope, a = intercept, j{}, inGap, one;
  Lanes::Broadcast(one, 1.0);
  std::size_t next[lanes] = {};
  {
    double start[lanes];
    for (std::size_t c = 0; c < lanes; ++c) start[c] = gapped[c] ? 1.0 : 0.0;
    V startGaps;
    std::memcpy(&startGaps, start, sizeof startGaps);
    inGap = startGaps;
  }
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    sums[pack].sumOfSquares = Packs::Of(sumOfSquaresIo, pack);
    sums[pack].num = Packs::Of(numIo, pack);
    sums[pack].s1 = Packs::Of(s1Io, pack);
    sums[pack].s2 = Packs::Of(s2Io, pack);
  });
  // Written to `value`: a pack returned by value would change the calling
  // convention between targets.
  const auto detrended = [&](std::size_t i, auto pack, P& value) MEM_LAMBDA_INLINE {
    value = Packs::Of(y[i], pack);
    if constexpr (detrend == 1)
      value = value - Packs::Of(m, pack);
    else if constexpr (detrend == 2)
      value = value - (Packs::Of(b, pack) * Packs::Of(j, pack) + Packs::Of(a, pack));
  };
  std::size_t cut = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (cut < numCuts && cuts[cut] == i) {
      // As in GatherGappedTrial, lanes through copies and blends.
      const V now = cutGaps[cut];
      const V change = now - inGap;
      double leaving[lanes], nb[lanes], na[lanes];
      std::memcpy(leaving, &change, sizeof leaving);
      for (std::size_t c = 0; c < lanes; ++c) {
        nb[c] = 0.0;
        na[c] = 0.0;
        if (leaving[c] < -0.5) {
          const double* segment = closed + 4 * ((n + 1) * c + next[c]++);
          nb[c] = segment[0];
          na[c] = segment[1];
        }
      }
      V newB, newA, blended;
      std::memcpy(&newB, nb, sizeof newB);
      std::memcpy(&newA, na, sizeof newA);
      const auto starting = change < -0.5;
      const V mNow = m, bNow = b, aNow = a, jNow = j;
      Lanes::Select(blended, starting, newA, mNow);
      m = blended;
      Lanes::Select(blended, starting, newB, bNow);
      b = blended;
      Lanes::Select(blended, starting, newA, aNow);
      a = blended;
      Lanes::Select(blended, starting, V{}, jNow);
      j = blended;
      const V both = now + inGap;
      Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
        P detrendedValue, value;
        detrended(i, pack, detrendedValue);
        Lanes::Select(value, Packs::Of(now, pack) > 0.5, P{}, detrendedValue);
        if constexpr (detrend != 0) Packs::Of(y[i], pack) = value;
        if (i == 0)
          sums[pack].Take(0, value);
        else
          sums[pack].TakeMasked(value, Packs::Of(both, pack) < 0.5);
      });
      inGap = now;
      ++cut;
    } else {
      Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
        P value;
        detrended(i, pack, value);
        if constexpr (detrend != 0) Packs::Of(y[i], pack) = value;
        sums[pack].Take(i, value);
      });
    }
    j = j + one;
  }
  Unrolled<Packs::count>([&](auto pack) MEM_LAMBDA_INLINE {
    Packs::Of(sumOfSquaresIo, pack) = sums[pack].sumOfSquares;
    Packs::Of(numIo, pack) = sums[pack].num;
    Packs::Of(s1Io, pack) = sums[pack].s1;
    Packs::Of(s2Io, pack) = sums[pack].s2;
  });
}

// PooledFitLane's arithmetic for every lane at once (FittedLanes): each
// operation is the lane's own, on the same operands in the same order, so
// every lane's sums are its own serial chain as in PooledFitLane and the
// bits are the same. Each stage's error update also gives the next stage's
// sums, as in FitGroup, trial after trial with the accumulators carried on.
// The whole lanes share the trials as their segments; a gapped lane's
// samples are gathered with theirs, 0 at its gaps and each segment detrended
// on its own (GatherGappedTrial, FirstStageOfGappedTrial), and the products
// that straddle its gaps are left out of its sums (GapLayout). The other
// lanes run on zeros and are fitted alone after (PooledFitLane: NaN
// throughout for an infinity or no sample).
template <class V>
inline bool PooledFitLanes(const Plan& plan, const Segments& segments, const double* samples, std::size_t count,
                           const bool* whole, const bool* gapped, const double* largest, const double* counts,
                           const bool* manySegments, Workspace<V>& workspace, V& gain,
                           const std::atomic<bool>* cancel) {
  typename Workspace<V>::PooledBuffers& buffers = workspace.PooledFitBuffers();
  const std::size_t n = plan.NumSamples();
  const std::size_t trials = segments.numTrials;
  const std::size_t stages = static_cast<std::size_t>(plan.ModelOrder());
  const std::size_t lanes = LaneCount<V>::value;
  buffers.laneBackward.Reserve(n * trials);
  buffers.laneForward.Reserve(n * trials);
  V* wk1 = buffers.laneBackward.Data();
  V* wk2 = buffers.laneForward.Data();
  V* coeff = workspace.Coefficients();
  V* wkm = workspace.Previous();
  V* reflections = workspace.Reflections();
  V* stagePowers = workspace.StagePowers();
  int exponents[LaneCount<V>::value];
  bool anyGapped = false;
  for (std::size_t c = 0; c < lanes; ++c) {
    const bool fitted = whole[c] || gapped[c];
    exponents[c] = fitted ? UnitScale::ExponentFor(largest[c], false) : 0;
    workspace.UnitExponents()[c] = exponents[c];
    workspace.NormalisingExponents()[c] = fitted ? UnitScale::NormalisingExponent(largest[c], false) : 0;
    anyGapped = anyGapped || gapped[c];
  }
  V used;
  Lanes::Broadcast(used, static_cast<double>(n * trials));
  bool loaded[LaneCount<V>::value];
  for (std::size_t c = 0; c < lanes; ++c) {
    loaded[c] = whole[c] || gapped[c];
    if (gapped[c]) used[c] = counts[c];
  }
  GapLayout<V> layout = {nullptr, nullptr, nullptr};
  if (anyGapped) {
    // Every trial's gap positions (those of any lane), in order, and where
    // each trial's begin.
    buffers.laneRuns.Reserve(n * trials);
    std::vector<std::size_t>& gaps = buffers.gapPositions;
    std::vector<std::size_t>& first = buffers.gapFirst;
    std::vector<unsigned char>& marks = buffers.gapMarks;
    gaps.clear();
    first.assign(trials + 1, 0);
    marks.resize(n);
    for (std::size_t t = 0; t < trials; ++t) {
      first[t] = gaps.size();
      const double* x = samples + t * segments.trialStride;
      // Each gapped lane's gaps marked, lane after lane, then read in order.
      // (Not std::inplace_merge: it takes a buffer of its own, and does
      // without where that allocation fails, which would hide the failure.)
      std::fill(marks.begin(), marks.end(), static_cast<unsigned char>(0));
      for (std::size_t c = 0; c < lanes; ++c)
        if (gapped[c])
          for (std::size_t i = 0; i < n; ++i)
            if (std::isnan(x[c * n + i])) marks[i] = 1;
      for (std::size_t i = 0; i < n; ++i)
        if (marks[i] != 0) gaps.push_back(i);
    }
    first[trials] = gaps.size();
    // The runs, only where a masked loop reads them: the stages + 2
    // positions that end at each gap. A run of stages + 2 or more passes
    // every stage's test, so n - i (the run of a lane without gaps) stands
    // for it; a gapped lane's shorter runs, counted back from the end of
    // each stretch, replace it.
    V* runs = buffers.laneRuns.Data();
    const std::size_t cap = stages + 2;
    for (std::size_t t = 0; t < trials; ++t) {
      V* r = runs + t * n;
      for (std::size_t g = first[t], done = 0; g < first[t + 1]; ++g) {
        const std::size_t from = std::max(done, gaps[g] + 1 > cap ? gaps[g] + 1 - cap : std::size_t(0));
        const std::size_t to = gaps[g] + 1;
        for (std::size_t i = from; i < to; ++i) Lanes::Broadcast(r[i], static_cast<double>(n - i));
        for (std::size_t c = 0; c < lanes; ++c) {
          if (!gapped[c] || to <= from) continue;
          const double* x = samples + c * n + t * segments.trialStride;
          std::size_t run = 0;
          for (std::size_t i = to; i < n && run < cap && !std::isnan(x[i]); ++i) ++run;
          for (std::size_t i = to; i-- > from;) {
            run = std::isnan(x[i]) ? 0 : std::min(run + 1, cap);
            if (run < cap) r[i][c] = static_cast<double>(run);
          }
        }
        done = std::max(done, to);
      }
    }
    layout = {runs, gaps.data(), first.data()};
  }

  const int detrend = plan.DetrendOption();
  V first, second;
  Lanes::Broadcast(first, 1.0);
  Lanes::Broadcast(second, 1.0);
  for (std::size_t c = 0; c < lanes; ++c)
    if (exponents[c] != 0) {
      double a, b;
      UnitScale::Factors(exponents[c], a, b);
      first[c] = a;
      second[c] = b;
    }
  std::vector<std::size_t>& starts = buffers.starts;
  std::vector<std::size_t>& lengths = buffers.lengths;
  starts.clear();
  lengths.clear();
  std::vector<std::size_t>& cuts = buffers.cuts;
  buffers.cutGaps.Reserve(n + 1);
  if (anyGapped) buffers.closed.resize(4 * (n + 1) * lanes);
  V sumOfSquares{}, num{}, s1{}, s2{};
  for (std::size_t t = 0; t < trials; ++t) {
    V* y = wk1 + t * n;
    const double* x = samples + t * segments.trialStride;
    const std::size_t* gaps = anyGapped ? layout.positions + layout.first[t] : nullptr;
    const std::size_t numGaps = anyGapped ? layout.first[t + 1] - layout.first[t] : 0;
    V sum, sxy;
    if (numGaps > 0) {
      // Position 0, each gap and the position after it.
      cuts.clear();
      cuts.push_back(0);
      for (std::size_t g = 0; g < numGaps; ++g)
        for (std::size_t i = gaps[g]; i <= gaps[g] + 1 && i < n; ++i)
          if (i > cuts.back()) cuts.push_back(i);
      V* cutGaps = buffers.cutGaps.Data();
      const auto gather = [&](auto option) {
        constexpr int d = decltype(option)::value;
        GatherGappedTrial<d>(x, n, count, loaded, gapped, manySegments, first, second, cuts.data(), cuts.size(), y,
                             cutGaps, buffers.closed.data(), sum, sxy);
      };
      const auto firstStage = [&](auto option, const V& mean, const V& slope, const V& intercept) {
        constexpr int d = decltype(option)::value;
        FirstStageOfGappedTrial<d>(n, mean, slope, intercept, y, sumOfSquares, num, s1, s2, gapped, cuts.data(),
                                   cuts.size(), cutGaps, buffers.closed.data());
      };
      if (detrend == 1) {
        gather(std::integral_constant<int, 1>());
        firstStage(std::integral_constant<int, 1>(), sum / static_cast<double>(n), V{}, V{});
      } else if (detrend == 2) {
        gather(std::integral_constant<int, 2>());
        double sx, sxx;
        Detrend::AbscissaSums(n, sx, sxx);
        const V& sy = sum;
        const double length = static_cast<double>(n);
        const V slope = (sxy - (sx * sy) / length) / (sxx - (sx * sx) / length);
        const V intercept = (sy - slope * sx) / length;
        firstStage(std::integral_constant<int, 2>(), V{}, slope, intercept);
      } else {
        gather(std::integral_constant<int, 0>());
        firstStage(std::integral_constant<int, 0>(), V{}, V{}, V{});
      }
    } else if (detrend == 1) {
      GatherTrial<1>(x, n, count, loaded, first, second, y, sum, sxy);
      FirstStageOfTrial<1>(n, sum / static_cast<double>(n), V{}, V{}, y, sumOfSquares, num, s1, s2);
    } else if (detrend == 2 && n == 1 && trials > 1) {
      // A segment of one sample among others is left 0 (PooledFitLane).
      y[0] = V{};
      FirstStageOfTrial<0>(n, V{}, V{}, V{}, y, sumOfSquares, num, s1, s2);
    } else if (detrend == 2) {
      GatherTrial<2>(x, n, count, loaded, first, second, y, sum, sxy);
      double sx, sxx;
      Detrend::AbscissaSums(n, sx, sxx);
      const V& sy = sum;
      const double length = static_cast<double>(n);
      const V slope = (sxy - (sx * sy) / length) / (sxx - (sx * sx) / length);
      const V intercept = (sy - slope * sx) / length;
      FirstStageOfTrial<2>(n, V{}, slope, intercept, y, sumOfSquares, num, s1, s2);
    } else {
      GatherTrial<0>(x, n, count, loaded, first, second, y, sum, sxy);
      FirstStageOfTrial<0>(n, V{}, V{}, V{}, y, sumOfSquares, num, s1, s2);
    }
    starts.push_back(t * n);
    lengths.push_back(n);
  }

  V power;
  if (!SpanStagesFrom(starts.data(), lengths.data(), trials, stages, used, sumOfSquares, num, s1, s2, wk1, wk2,
                      coeff, wkm, reflections, stagePowers, power, cancel, true, anyGapped ? &layout : nullptr))
    return false;
  for (std::size_t l = 0; l < lanes; ++l) gain[l] = whole[l] || gapped[l] ? std::sqrt(power[l]) : 0.0;
  // The other lanes: the model 0 / 1, as PooledFitGroup leaves them, and
  // a channel among them then fitted alone (NaN throughout where it has an
  // infinity or no sample).
  for (std::size_t l = 0; l < lanes; ++l) {
    if (whole[l] || gapped[l]) continue;
    for (std::size_t i = 0; i <= stages; ++i) {
      coeff[i][l] = i == 0 ? 1.0 : 0.0;
      reflections[i][l] = 0.0;
      stagePowers[i][l] = 0.0;
    }
    if (l >= count) continue;
    if (Cancelled(cancel)) return false;
    PooledFitLane(plan, segments, samples + l * n, l, workspace, gain);
  }
  return true;
}

// The pooled fit of every lane's channel; unused lanes hold the model 0 / 1.
template <class V>
inline bool PooledFitGroup(const Plan& plan, const Segments& segments, const double* samples, std::size_t count,
                           Workspace<V>& workspace, V& gain, const std::atomic<bool>* cancel) {
  const std::size_t n = plan.NumSamples();
  const std::size_t values = plan.PowersPerPoint();
  for (std::size_t i = 0; i < values; ++i) {
    workspace.Coefficients()[i] = V{};
    workspace.Reflections()[i] = V{};
    workspace.StagePowers()[i] = V{};
  }
  Lanes::Broadcast(workspace.Coefficients()[0], 1.0);
  gain = V{};
  bool whole[LaneCount<V>::value], gapped[LaneCount<V>::value], manySegments[LaneCount<V>::value];
  double largest[LaneCount<V>::value], counts[LaneCount<V>::value];
  const std::size_t fitted = FittedLanes<V>(plan, segments, samples, count, whole, gapped, largest, counts, manySegments);
  // Trials of one sample under the line: each sample is a segment, left 0
  // among others; a channel with gaps there is fitted alone.
  if (plan.DetrendOption() == 2 && plan.NumSamples() == 1)
    for (std::size_t c = 0; c < LaneCount<V>::value; ++c) gapped[c] = false;
  if (fitted > 0)
    return PooledFitLanes(plan, segments, samples, count, whole, gapped, largest, counts, manySegments, workspace,
                          gain, cancel);
  for (std::size_t c = 0; c < LaneCount<V>::value; ++c) {
    workspace.UnitExponents()[c] = 0;
    workspace.NormalisingExponents()[c] = 0;
  }
  for (std::size_t c = 0; c < count; ++c) {
    if (Cancelled(cancel)) return false;
    PooledFitLane(plan, segments, samples + c * n, c, workspace, gain);
  }
  return true;
}

template <class V, class Kind>
inline bool FitFor(const Pooled<Kind>& output, const Plan& plan, const double* samples, std::size_t count,
                   Workspace<V>& workspace, V& gain, const std::atomic<bool>* cancel) {
  return PooledFitGroup(plan, output.segments, samples, count, workspace, gain, cancel);
}

// A pooled kind's output step is its kind's.
template <class V, class Kind>
inline bool StoreOutput(const Plan& plan, std::size_t count, Workspace<V>& workspace, const V& gain,
                        const Pooled<Kind>& output, const std::atomic<bool>* cancel) {
  return StoreOutput(plan, count, workspace, gain, output.kind, cancel);
}

// The leave-one-out fits of the group's lanes (JackknifeLanes), the fits of
// one layout at a time side by side. Lane l holds its own copy of its
// channel's segments, normalised by its own largest magnitude over the
// segments it keeps and each detrended on its own, with the segment it leaves
// out all zero, and SpanStages fits them at once: the zeros leave every sum
// as the fit without that segment has it. What zeros cannot say is kept per
// lane: the sample count of the first power, the normalisation, and that a
// segment of one sample under the line is left 0 only among others. A lane
// whose kept segments hold an infinity has every value NaN, as PooledFitLane
// gives it. The lanes' values are PooledFitLane's on the reduced data, bit
// for bit.
template <class V>
inline bool LeaveOneOutGroup(const Plan& plan, const JackknifeLanes& jl, std::size_t firstFit, std::size_t count,
                             Workspace<V>& workspace, V& gain, const std::atomic<bool>* cancel) {
  constexpr std::size_t lanes = LaneCount<V>::value;
  typename Workspace<V>::PooledBuffers& buffers = workspace.PooledFitBuffers();
  const std::size_t n = jl.numSamples, trials = jl.segments.numTrials, stride = jl.segments.trialStride;
  const std::size_t stages = static_cast<std::size_t>(plan.ModelOrder());
  const std::size_t values = plan.PowersPerPoint();
  const int detrend = plan.DetrendOption();
  V* coefficients = workspace.Coefficients();
  V* reflections = workspace.Reflections();
  V* stagePowers = workspace.StagePowers();
  for (std::size_t i = 0; i < values; ++i) {
    coefficients[i] = V{};
    reflections[i] = V{};
    stagePowers[i] = V{};
  }
  Lanes::Broadcast(coefficients[0], 1.0);
  gain = V{};
  for (std::size_t l = 0; l < lanes; ++l) {
    workspace.UnitExponents()[l] = 0;
    workspace.NormalisingExponents()[l] = 0;
  }
  buffers.laneBackward.Reserve(n * trials);
  buffers.laneForward.Reserve(n * trials);
  buffers.laneFilter.Reserve(values);
  buffers.lanePrevious.Reserve(values);
  buffers.laneReflections.Reserve(values);
  buffers.lanePowers.Reserve(values);
  V* wk1 = buffers.laneBackward.Data();
  V* wk2 = buffers.laneForward.Data();
  V zero{}, one;
  Lanes::Broadcast(one, 1.0);

  bool done[lanes];
  for (std::size_t l = 0; l < lanes; ++l) done[l] = l >= count;
  for (;;) {
    std::size_t lead = 0;
    while (lead < lanes && done[lead]) ++lead;
    if (lead == lanes) break;
    const std::size_t leadChannel = jl.channel[firstFit + lead];
    const std::size_t layout = jl.layout[leadChannel];
    const std::size_t firstSpan = jl.first[leadChannel];
    const std::size_t numSpans = jl.first[leadChannel + 1] - firstSpan;
    bool inPass[lanes];
    bool oneChannel = true;
    for (std::size_t l = 0; l < lanes; ++l) {
      inPass[l] = !done[l] && jl.layout[jl.channel[firstFit + l]] == layout;
      oneChannel = oneChannel && (!inPass[l] || jl.channel[firstFit + l] == leadChannel);
    }

    // Each lane's normalisation by the segments it keeps, from each span's
    // largest magnitude (the largest of a set is the same whatever its order).
    std::vector<double>& spanLargest = buffers.spanLargest;
    std::vector<unsigned char>& spanInfinite = buffers.spanInfinite;
    spanLargest.resize(numSpans);
    spanInfinite.resize(numSpans);
    std::size_t totalLength = 0;
    for (std::size_t s = 0; s < numSpans; ++s) totalLength += jl.length[firstSpan + s];
    int exponents[lanes] = {}, normalising[lanes] = {};
    bool infinite[lanes] = {};
    double usedOf[lanes], firstOf[lanes], secondOf[lanes];
    for (std::size_t l = 0; l < lanes; ++l) usedOf[l] = firstOf[l] = secondOf[l] = 1.0;
    std::size_t measured = std::numeric_limits<std::size_t>::max();
    for (std::size_t l = 0; l < lanes; ++l) {
      if (!inPass[l]) continue;
      const std::size_t c = jl.channel[firstFit + l];
      const std::size_t left = jl.left[firstFit + l];
      if (c != measured) {
        measured = c;
        for (std::size_t s = 0; s < numSpans; ++s) {
          const double* x = jl.samples + c * n + jl.trial[firstSpan + s] * stride + jl.start[firstSpan + s];
          double largest = 0;
          bool inf = false;
          for (std::size_t i = 0; i < jl.length[firstSpan + s]; ++i) {
            const double magnitude = std::fabs(x[i]);
            if (magnitude > largest) largest = magnitude;
            if (magnitude == std::numeric_limits<double>::infinity()) inf = true;
          }
          spanLargest[s] = largest;
          spanInfinite[s] = inf;
        }
      }
      double largest = 0;
      for (std::size_t s = 0; s < numSpans; ++s) {
        if (s == left) continue;
        if (spanLargest[s] > largest) largest = spanLargest[s];
        infinite[l] = infinite[l] || spanInfinite[s] != 0;
      }
      exponents[l] = infinite[l] ? 0 : UnitScale::ExponentFor(largest, false);
      normalising[l] = infinite[l] ? 0 : UnitScale::NormalisingExponent(largest, false);
      double a, b;
      UnitScale::Factors(exponents[l], a, b);
      firstOf[l] = a;
      secondOf[l] = b;
      usedOf[l] = static_cast<double>(totalLength - (left == cWholeChannel ? 0 : jl.length[firstSpan + left]));
    }
    static_assert(sizeof(V) == sizeof usedOf, "a pack of lanes is its doubles");
    V used, first, second;
    std::memcpy(&used, usedOf, sizeof used);
    std::memcpy(&first, firstOf, sizeof first);
    std::memcpy(&second, secondOf, sizeof second);

    // The lanes' copies, span after span, each detrended on its own.
    std::vector<std::size_t>& starts = buffers.starts;
    std::vector<std::size_t>& lengths = buffers.lengths;
    starts.clear();
    lengths.clear();
    std::size_t position = 0;
    for (std::size_t s = 0; s < numSpans; ++s) {
      const std::size_t offset = jl.trial[firstSpan + s] * stride + jl.start[firstSpan + s];
      const std::size_t length = jl.length[firstSpan + s];
      double keeping[lanes];
      for (std::size_t l = 0; l < lanes; ++l)
        keeping[l] = inPass[l] && jl.left[firstFit + l] != s && !infinite[l] ? 1.0 : 0.0;
      V keeps;
      std::memcpy(&keeps, keeping, sizeof keeps);
      const auto keep = keeps == one;
      V* y = wk1 + position;
      if (oneChannel) {
        const double* x = jl.samples + leadChannel * n + offset;
        for (std::size_t j = 0; j < length; ++j) Lanes::Select(y[j], keep, (first * x[j]) * second, zero);
      } else {
        for (std::size_t j = 0; j < length; ++j) {
          double rawOf[lanes];
          for (std::size_t l = 0; l < lanes; ++l)
            rawOf[l] = inPass[l] ? jl.samples[jl.channel[firstFit + l] * n + offset + j] : 0.0;
          V raw;
          std::memcpy(&raw, rawOf, sizeof raw);
          Lanes::Select(y[j], keep, (raw * first) * second, zero);
        }
      }
      if (detrend == 1) {
        V sum{};
        for (std::size_t j = 0; j < length; ++j) sum = sum + y[j];
        const V mean = sum / static_cast<double>(length);
        for (std::size_t j = 0; j < length; ++j) y[j] = y[j] - mean;
      } else if (detrend == 2 && length == 1 && numSpans > 2) {
        // Among other kept segments (a lane keeps numSpans or numSpans - 1),
        // a segment of one sample is left 0 (PooledFitLane).
        y[0] = zero;
      } else if (detrend == 2) {
        V sxy{}, sy{};
        double sx, sxx;
        for (std::size_t j = 0; j < length; ++j) sxy = sxy + static_cast<double>(j) * y[j];
        Detrend::AbscissaSums(length, sx, sxx);
        for (std::size_t j = 0; j < length; ++j) sy = sy + y[j];
        const double size = static_cast<double>(length);
        const V slope = (sxy - (sx * sy) / size) / (sxx - (sx * sx) / size);
        const V intercept = (sy - slope * sx) / size;
        for (std::size_t j = 0; j < length; ++j) y[j] = y[j] - (slope * static_cast<double>(j) + intercept);
        // A lane's zeros stay +0 under the line of a longer segment; of one
        // sample the line is 0 / 0, which the lane leaving it out must not
        // take, and which the whole channel's lane, keeping the other segment
        // too, leaves 0. The lanes that keep one segment, this one, take it.
        if (length == 1) {
          for (std::size_t l = 0; l < lanes; ++l)
            if (!inPass[l] || jl.left[firstFit + l] == cWholeChannel)
              keeping[l] = 0.0;
          V alone;
          std::memcpy(&alone, keeping, sizeof alone);
          Lanes::Select(y[0], alone == one, y[0], zero);
        }
      }
      starts.push_back(position);
      lengths.push_back(length);
      position += length;
    }

    V* coeff = buffers.laneFilter.Data();
    V* passReflections = buffers.laneReflections.Data();
    V* passPowers = buffers.lanePowers.Data();
    V power;
    if (!SpanStages(starts.data(), lengths.data(), numSpans, stages, used, wk1, wk2, coeff,
                    buffers.lanePrevious.Data(), passReflections, passPowers, power, cancel))
      return false;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t l = 0; l < lanes; ++l) {
      if (!inPass[l]) continue;
      done[l] = true;
      workspace.UnitExponents()[l] = exponents[l];
      workspace.NormalisingExponents()[l] = normalising[l];
      for (std::size_t i = 0; i <= stages; ++i) {
        coefficients[i][l] = infinite[l] ? nan : coeff[i][l];
        if (i > 0 || infinite[l]) reflections[i][l] = infinite[l] ? nan : passReflections[i][l];
        stagePowers[i][l] = infinite[l] ? nan : passPowers[i][l];
      }
      gain[l] = infinite[l] ? nan : std::sqrt(power[l]);
    }
  }
  return true;
}

template <class V, class Kind>
inline bool FitFor(const LeaveOneOut<Kind>& output, const Plan& plan, const double*, std::size_t count,
                   Workspace<V>& workspace, V& gain, const std::atomic<bool>* cancel) {
  return LeaveOneOutGroup(plan, *output.lanes, output.first, count, workspace, gain, cancel);
}

template <class V, class Kind>
inline bool StoreOutput(const Plan& plan, std::size_t count, Workspace<V>& workspace, const V& gain,
                        const LeaveOneOut<Kind>& output, const std::atomic<bool>* cancel) {
  return StoreOutput(plan, count, workspace, gain, output.kind, cancel);
}

// A group's task: the fit, then the output step of the output's kind.
template <class V, class Output>
inline void RunGroup(const Plan& plan, const double* samples, std::size_t count, const Output& output,
                     Workspace<V>& workspace, const std::atomic<bool>* cancel) {
  if (count == 0) return;
  workspace.Reserve(plan);
  V gain{};
  if (!FitFor(output, plan, samples, count, workspace, gain, cancel)) return;
  StoreOutput(plan, count, workspace, gain, output, cancel);
}

}  // namespace detail

// A path's workspace: its group's, and for two chains also one chain's, for
// the groups that run their chains one after the other.
template <class V>
struct GroupWorkspace {
  Workspace<V> whole;
};

template <class P>
struct GroupWorkspace<Lanes::ChainPair<P>> {
  Workspace<Lanes::ChainPair<P>> whole;
  Workspace<P> chain;
};

// The parts of a path's workspace its two kernels take: the whole group's,
// and the one chain's (of a one-pack path, its group, which is one chain).
template <class V>
inline GroupWorkspace<V>& WholeGroupOf(GroupWorkspace<V>& workspace) {
  return workspace;
}

template <class V>
inline Workspace<V>& OneChainOf(GroupWorkspace<V>& workspace) {
  return workspace.whole;
}

template <class P>
inline Workspace<P>& OneChainOf(GroupWorkspace<Lanes::ChainPair<P>>& workspace) {
  return workspace.chain;
}

namespace detail {

// Above this, the two chains' error arrays together leave a core's L2 cache
// (1 MiB on the cores measured), and the fit becomes bound by memory: the
// chains run apart, each on half the traffic (W3's 100000 samples took twice
// the time side by side).
constexpr std::size_t cChainsTogetherBytes = std::size_t(1) << 20;

// Whether a group of `count` channels runs its chains one after the other:
// when one chain holds them all, or when the chains would not share the
// cache. The bits are the same either way: each lane's operations are.
template <class P>
inline bool ChainsApart(std::size_t samples, std::size_t count) {
  return count <= LaneCount<P>::value || samples > cChainsTogetherBytes / (2 * sizeof(Lanes::ChainPair<P>));
}

// The samples of each channel a fit holds in its error arrays: a pooled
// fit's, all its trials'.
template <class Output>
inline std::size_t HeldSamples(const Plan& plan, const Output&) {
  return plan.NumSamples();
}

template <class Kind>
inline std::size_t HeldSamples(const Plan& plan, const Pooled<Kind>& output) {
  return plan.NumSamples() * output.segments.numTrials;
}

template <class Kind>
inline std::size_t HeldSamples(const Plan&, const LeaveOneOut<Kind>& output) {
  return output.lanes->numSamples * output.lanes->segments.numTrials;
}

// The one-chain kernel kept a function of its own: inlined beside the
// two-chain one, GCC allocates its registers worse (W3's fit 10 % slower).
#if defined(__GNUC__) || defined(__clang__)
#define MEM_KERNEL_APART __attribute__((noinline))
#else
#define MEM_KERNEL_APART
#endif

template <class P, class Output>
MEM_KERNEL_APART void RunChain(const Plan& plan, const double* samples, std::size_t count, const Output& output,
                               Workspace<P>& workspace, const std::atomic<bool>* cancel) {
  RunGroup(plan, samples, count, output, workspace, cancel);
}

template <class V, class Output>
inline void RunGroup(const Plan& plan, const double* samples, std::size_t count, const Output& output,
                     GroupWorkspace<V>& workspace, const std::atomic<bool>* cancel) {
  RunGroup(plan, samples, count, output, workspace.whole, cancel);
}

template <class P, class Output>
inline void RunGroup(const Plan& plan, const double* samples, std::size_t count, const Output& output,
                     GroupWorkspace<Lanes::ChainPair<P>>& workspace, const std::atomic<bool>* cancel) {
  if (!ChainsApart<P>(HeldSamples(plan, output), count)) {
    RunGroup(plan, samples, count, output, workspace.whole, cancel);
    return;
  }
  const std::size_t lanes = LaneCount<P>::value;
  for (std::size_t first = 0; first < count && !Cancelled(cancel); first += lanes)
    RunChain(plan, samples + first * plan.NumSamples(), std::min(lanes, count - first),
             Shifted(output, first, plan), workspace.chain, cancel);
}

}  // namespace detail

// The group of `count` channels, 1 <= count <= the workspace's lanes: channel
// c reads plan.NumSamples() doubles at samples + c * plan.NumSamples(), and
// the group writes what `output` asks for, from the one fit: the spectra,
// each equal bit for bit to the per-channel path's, or the fitted models,
// read as the spectra read them. `workspace` is a Workspace<V> or a path's
// GroupWorkspace<V>. Returns early, with the outputs unspecified, once
// *cancel is true. May throw std::bad_alloc only while the workspace grows.
template <class W>
inline void ComputeGroup(const Plan& plan, const double* samples, std::size_t count, const GroupOutput& output,
                         W& workspace, const std::atomic<bool>* cancel = nullptr) {
  std::visit([&](const auto& kind) { detail::RunGroup(plan, samples, count, kind, workspace, cancel); },
             output.kinds);
}

#if defined(MEM_KERNEL_TARGET)
}  // namespace MEM_KERNEL_TARGET
#endif
}  // namespace Batch

#endif  // the kernel
