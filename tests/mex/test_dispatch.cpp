// The module's runtime through the gateway: every instruction-set path this
// CPU has and several thread counts give the per-channel reference's bits;
// MEM_SIMD and MEM_THREADS are checked like arguments; a poll that asks to
// stop ends the call cleanly; the workers stop when the host unloads.
#include "MemCall.h"

#include "ChannelGroups.h"
#include "CallOptions.h"
#include "Schedule.h"
#include "SimdPath.h"
#include "signal/Detrend.h"
#include "signal/MEMPredictor.h"
#include "signal/TransferSpectrum.h"
#include "signal/UnitScale.h"
#include "tests/support/Platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <valarray>

using MemTest::Mem;
using MexHost::ArrayPtr;
using MexHost::CallResult;

namespace {

const double cNaN = std::numeric_limits<double>::quiet_NaN();
const double cInf = std::numeric_limits<double>::infinity();

// Sets an environment variable for one scope; nullptr unsets it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : mName(name) {
    if (const char* old = std::getenv(name)) {
      mHadValue = true;
      mOldValue = old;
    }
    TestPlatform::SetEnvironment(name, value);
  }
  ~ScopedEnvironment() {
    TestPlatform::SetEnvironment(mName, mHadValue ? mOldValue.c_str() : nullptr);
  }

 private:
  const char* mName;
  bool mHadValue = false;
  std::string mOldValue;
};

// What a channel's samples look like.
enum class Fill { Random, Zero, Constant, OneNaN, OneInf, Tiny, Huge, Ramp };

struct Case {
  const char* name;
  std::size_t rows;
  std::vector<Fill> channels;  // cycled to `numChannels`
  std::size_t numChannels;
  std::vector<double> parms;
};

std::vector<double> Samples(const Case& c, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  std::vector<double> values(c.rows * c.numChannels);
  for (std::size_t ch = 0; ch < c.numChannels; ++ch) {
    double* x = values.data() + ch * c.rows;
    double state = 0;
    for (std::size_t i = 0; i < c.rows; ++i) {
      state = 0.9 * state + normal(random);
      switch (c.channels[ch % c.channels.size()]) {
        case Fill::Random: x[i] = state; break;
        case Fill::Zero: x[i] = 0; break;
        case Fill::Constant: x[i] = 3.25; break;
        case Fill::OneNaN: x[i] = i == c.rows / 2 ? cNaN : state; break;
        case Fill::OneInf: x[i] = i == c.rows / 3 ? -cInf : state; break;
        case Fill::Tiny: x[i] = state * 1e-310; break;
        case Fill::Huge: x[i] = state * 1e300; break;
        case Fill::Ramp: x[i] = 0.5 * static_cast<double>(i) - 7; break;
      }
    }
  }
  return values;
}

// The per-channel classes, configured as the gateway configured them before
// it had the batch path, with the channel normalised as UnitScale says.
std::vector<double> Reference(const Case& c, const std::vector<double>& samples) {
  const std::vector<double>& p = c.parms;
  const double rate = p.size() > 6 ? p[6] : 1.0;
  const int detrend = p.size() > 5 ? static_cast<int>(p[5]) : 0;
  const double first = p[1] / rate, last = p[2] / rate, width = p[3] / rate;
  const int bins = static_cast<int>(std::floor((last - first + std::numeric_limits<double>::epsilon()) / width + 1));
  TransferSpectrum<double> spectrum;
  spectrum.SetFirstBinCenter(first).SetNumBins(bins).SetBinWidth(width).SetEvaluationsPerBin(
      static_cast<int>(p[4]));
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(static_cast<int>(p[0]));
  std::vector<double> result;
  for (std::size_t ch = 0; ch < c.numChannels; ++ch) {
    const std::valarray<double> raw(samples.data() + ch * c.rows, c.rows);
    const int exponent = UnitScale::Exponent(raw);
    const std::valarray<double>& data = UnitScale::Normalised(raw, exponent);
    const std::valarray<double>& x = detrend == 1   ? Detrend::MeanDetrend<double>(data)
                                     : detrend == 2 ? Detrend::LinearDetrend<double>(data)
                                                    : data;
    const std::valarray<double>& power = spectrum.Evaluate(predictor.TransferFunction(x));
    for (double value : power) result.push_back(UnitScale::InUnits(value, exponent));
  }
  return result;
}

// Bit patterns, so that NaNs compare and -0 differs from +0.
std::vector<std::uint64_t> Bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits(values.size());
  if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
  return bits;
}

const Fill cMixed[] = {Fill::Random, Fill::Zero, Fill::Constant, Fill::OneNaN,
                       Fill::OneInf, Fill::Tiny, Fill::Huge, Fill::Ramp};
const std::vector<Fill> cAllFills(std::begin(cMixed), std::end(cMixed));

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"one sample, order 0", 1, {Fill::Random}, 3, {0, 0, 0.5, 0.1, 1}},
      {"order 0 with mean removal", 40, {Fill::Random}, 5, {0, 0.05, 0.45, 0.05, 3, 1}},
      {"channels not filling the lanes", 64, {Fill::Random}, 13, {6, 0, 0.5, 0.02, 2, 2}},
      {"degenerate channels side by side", 128, cAllFills, 11, {8, 0, 0.5, 0.01, 1, 0}},
      {"degenerate channels with mean removal", 128, cAllFills, 9, {8, 0, 0.5, 0.05, 4, 1}},
      {"degenerate channels with a line removed", 97, cAllFills, 17, {12, 0.01, 0.49, 0.03, 9, 2}},
      {"order one below the length", 21, {Fill::Random, Fill::Ramp}, 7, {20, 0, 0.5, 0.125, 5, 1}},
      {"order of a few hundred", 700, {Fill::Random}, 5, {300, 0.001, 0.499, 0.007, 3, 2}},
      {"many channels for every worker", 4000, {Fill::Random, Fill::Tiny}, 61, {10, 0.0125, 0.5, 0.0125, 1, 1}},
      {"channels beyond the cache", 150000, {Fill::Random, Fill::Huge}, 5, {3, 0.001, 0.5, 0.001, 2}},
      {"sampling rate in Hz", 256, {Fill::Random}, 10, {16, 8, 30, 2, 1, 1, 160}},
  };
  return cases;
}

std::vector<SimdPath> SupportedPaths(std::string& skipped) {
  std::vector<SimdPath> paths;
  for (SimdPath path : cPaths) {
    if (Supported(path)) paths.push_back(path);
    else skipped += std::string(" ") + Name(path);
  }
  return paths;
}

class Dispatch : public MemTest::HostAccounting {};

TEST_F(Dispatch, EveryPathAndThreadCountGivesTheReferenceBits) {
  std::string skipped;
  const std::vector<SimdPath> paths = SupportedPaths(skipped);
  if (!skipped.empty()) std::printf("paths this CPU or build lacks, not run:%s\n", skipped.c_str());
  std::uint32_t seed = 1;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<double> samples = Samples(c, seed++);
    const std::vector<std::uint64_t> expected = Bits(Reference(c, samples));
    ArrayPtr signal = MexHost::Double(c.rows, c.numChannels, samples);
    for (const SimdPath path : paths) {
      const ScopedEnvironment simd("MEM_SIMD", Name(path));
      for (const char* threads : {"1", "2", "7"}) {
        SCOPED_TRACE(std::string("MEM_SIMD=") + Name(path) + " MEM_THREADS=" + threads);
        const ScopedEnvironment count("MEM_THREADS", threads);
        const CallResult result = Mem(1, signal.get(), c.parms);
        ASSERT_TRUE(result.Clean()) << result.Faults();
        ASSERT_FALSE(result.failed) << result.error;
        EXPECT_EQ(Bits(result.OutputValues(0)), expected);
      }
    }
  }
}

TEST_F(Dispatch, DefaultsPickTheWidestPathAndAnyThreadCount) {
  const Case& c = Cases()[8];
  const std::vector<double> samples = Samples(c, 99);
  ArrayPtr signal = MexHost::Double(c.rows, c.numChannels, samples);
  const std::vector<std::uint64_t> expected = Bits(Reference(c, samples));
  for (const char* simd : {static_cast<const char*>(nullptr), "", "auto", "AUTO", "Scalar"}) {
    SCOPED_TRACE(simd ? simd : "(unset)");
    const ScopedEnvironment setting("MEM_SIMD", simd);
    const ScopedEnvironment threads("MEM_THREADS", nullptr);
    const CallResult result = Mem(1, signal.get(), c.parms);
    ASSERT_FALSE(result.failed) << result.error;
    EXPECT_EQ(Bits(result.OutputValues(0)), expected);
  }
  EXPECT_TRUE(Supported(BestPath()));
  EXPECT_TRUE(Supported(SimdPath::Scalar));
  EXPECT_GE(ChannelGroups::AvailableCores(), 1u);
}

// What the list of paths generates: each name gives its path back, each
// supported path's kernel is that path's with the listed lanes, the widest
// supported path is the best, and a narrower path has half the lanes.
TEST(PathList, GivesEachPathItsNameItsKernelAndItsNarrowerPath) {
  std::size_t widest = 0;
  for (int i = 0; i < cNumPaths; ++i) {
    const SimdPath path = static_cast<SimdPath>(i);
    SCOPED_TRACE(Name(path));
    SimdPath named = path == SimdPath::Scalar ? SimdPath::Sse2 : SimdPath::Scalar;
    EXPECT_TRUE(PathFromName(Name(path), named));
    EXPECT_EQ(named, path);
    const PathKernel* kernel = KernelFor(path);
    if (kernel == nullptr) continue;
    EXPECT_EQ(kernel->path, path);
    EXPECT_EQ(kernel->lanes, LanesOf(path));
    widest = std::max(widest, kernel->lanes);
    const PathKernel* narrower = NarrowerKernel(*kernel);
    if (narrower != nullptr) {
      EXPECT_EQ(narrower->lanes * 2, kernel->lanes);
    }
  }
  EXPECT_EQ(KernelFor(BestPath())->lanes, widest);
  // An 8-lane group, AVX-512's or AVX2's, narrows to AVX2's one chain of 4
  // lanes, not to SSE2's two chains of 2 (half the instructions per sample).
  for (SimdPath wide : {SimdPath::Avx512, SimdPath::Avx2}) {
    if (!Supported(wide)) continue;
    const PathKernel* narrower = NarrowerKernel(*KernelFor(wide));
    ASSERT_NE(narrower, nullptr) << Name(wide);
    EXPECT_EQ(narrower->path, SimdPath::Avx2) << Name(wide) << " narrows to the narrower packs";
    EXPECT_EQ(narrower->lanes, 4u);
  }
  // SSE2's two chains narrow to its one chain, so that long channels still
  // spread over as many threads as groups of 2 lanes make.
  if (Supported(SimdPath::Sse2) && ChainsOf(SimdPath::Sse2) == 2) {
    const PathKernel* oneChain = NarrowerKernel(*KernelFor(SimdPath::Sse2));
    ASSERT_NE(oneChain, nullptr) << "no 2-lane kernel below SSE2's two chains";
    EXPECT_EQ(oneChain->path, SimdPath::Sse2);
    EXPECT_EQ(oneChain->lanes, 2u);
  }
  EXPECT_EQ(NarrowerKernel(*KernelFor(SimdPath::Scalar)), nullptr);
}

// Of two paths with groups as wide, the automatic choice takes the wider
// packs only where they do more per lane: a core that splits 512-bit
// operations into halves runs them no faster per lane than 256-bit ones.
TEST(PathList, PrefersTheWiderPacksOnlyWhereTheyTakeLessTimePerLane) {
  const SimdPath paths[] = {SimdPath::Avx2, SimdPath::Avx512};
  const struct {
    const char* fault;
    double avx2, avx512;
    SimdPath preferred;
  } cases[] = {
      {"whole 512-bit pipes lost to AVX2", 0.050, 0.025, SimdPath::Avx512},
      {"split 512-bit operations kept AVX-512", 0.050, 0.050, SimdPath::Avx2},
      {"a slower AVX-512 kept", 0.050, 0.080, SimdPath::Avx2},
      {"the margin taken the wrong way", 0.050, 0.036, SimdPath::Avx512},
      {"just above the margin kept AVX-512", 0.050, 0.039, SimdPath::Avx2},
      {"an unmeasured path not ranked by its packs", 0.050, 0.0, SimdPath::Avx512},
  };
  for (const auto& c : cases) {
    const double times[] = {c.avx2, c.avx512};
    EXPECT_EQ(Schedule::PreferredPath(paths, times, 2), c.preferred) << c.fault;
    const SimdPath reversed[] = {SimdPath::Avx512, SimdPath::Avx2};
    const double reversedTimes[] = {c.avx512, c.avx2};
    EXPECT_EQ(Schedule::PreferredPath(reversed, reversedTimes, 2), c.preferred) << c.fault << " (listed the other way)";
  }
  const double alone[] = {0.080};
  EXPECT_EQ(Schedule::PreferredPath(paths + 1, alone, 1), SimdPath::Avx512) << "one path was not its own choice";
}

// The measured choice is made once: every call of a process sees the same
// path, a supported one with the widest group, and the probe times it on
// are those of real packs.
TEST(PathList, MeasuresTheAutomaticPathOnceAndKeepsIt) {
  const SimdPath best = BestPath();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(BestPath(), best);
  SimdPath all[cNumPaths];
  int count = 0;
  for (int i = 0; i < cNumPaths; ++i)
    if (Supported(static_cast<SimdPath>(i))) all[count++] = static_cast<SimdPath>(i);
  double times[cNumPaths];
  const auto start = std::chrono::steady_clock::now();
  PackTimesPerLane(all, count, 3, times);
  const std::chrono::duration<double, std::nano> probing = std::chrono::steady_clock::now() - start;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(Name(all[i]));
    EXPECT_GT(times[i], 0.0);
    // Nanoseconds per multiply-add and lane: one pack's cannot have taken
    // longer than all the probing, however fast or busy the machine.
    EXPECT_LT(times[i] * static_cast<double>(PackLanesOf(all[i])), probing.count());
  }
  const SimdPath unsupported = Supported(SimdPath::Neon) ? SimdPath::Avx2 : SimdPath::Neon;
  if (!Supported(unsupported)) {
    PackTimesPerLane(&unsupported, 1, 1, times);
    EXPECT_EQ(times[0], 0.0) << "a path this CPU lacks was timed";
  }
}

TEST_F(Dispatch, AutomaticPathKeepsChannelsBeyondL2InItsWidestGroupsOrOnePerThread) {
  // 5 channels of 150000 samples: a group of 4 lanes would stream its error
  // arrays from beyond a core's L2 as a group of 8 does, on twice the
  // threads; one lane per thread streams an eighth of them, where this CPU
  // runs one lane faster.
  const Case& c = Cases()[9];
  const std::vector<double> samples = Samples(c, 11);
  ArrayPtr signal = MexHost::Double(c.rows, c.numChannels, samples);
  const std::vector<std::uint64_t> expected = Bits(Reference(c, samples));
  const ScopedEnvironment simd("MEM_SIMD", nullptr);
  const ScopedEnvironment threads("MEM_THREADS", "7");
  MexHost::RunAtExit();
  const CallResult result = Mem(1, signal.get(), c.parms);
  ASSERT_FALSE(result.failed) << result.error;
  EXPECT_EQ(Bits(result.OutputValues(0)), expected);
  // A short call: the calling thread takes a group itself.
  const std::size_t lanes = KernelFor(BestPath())->lanes;
  const std::size_t workers = ChannelGroups::RunningWorkers();
  const bool oneLane = Schedule::OneLaneKernel(*KernelFor(BestPath()), SupportedKernels()) != nullptr;
  EXPECT_TRUE(workers == (c.numChannels + lanes - 1) / lanes - 1 || (oneLane && workers == c.numChannels - 1))
      << workers << " workers: not the calling thread and one worker for each other group of the widest path, "
      << "or for each other channel";
  // A path asked for by name is kept: one group, on the calling thread.
  ASSERT_TRUE(MexHost::RunAtExit());
  const ScopedEnvironment named("MEM_SIMD", Name(BestPath()));
  EXPECT_EQ(Bits(Mem(1, signal.get(), c.parms).OutputValues(0)), expected);
  if (KernelFor(BestPath())->lanes >= 8) {
    EXPECT_EQ(ChannelGroups::RunningWorkers(), 0u);
  }
}

TEST_F(Dispatch, AutomaticPathStopsNarrowingWhereAThreadWouldTakeTwoGroups) {
  // 9 channels on 4 threads: groups of 8 lanes, or three of 4 where this CPU
  // runs them faster, not five of 2, two of which would fall to one thread.
  // Long enough to have work for 4 threads, short enough for groups of 4
  // lanes to stay in L2.
  const Case c = {"degenerate channels on 4 threads", 4000, cAllFills, 9, {64, 0, 0.5, 0.05, 4, 1}};
  const std::vector<double> samples = Samples(c, 12);
  ArrayPtr signal = MexHost::Double(c.rows, c.numChannels, samples);
  const ScopedEnvironment simd("MEM_SIMD", nullptr);
  const ScopedEnvironment threads("MEM_THREADS", "4");
  MexHost::RunAtExit();
  const CallResult result = Mem(1, signal.get(), c.parms);
  ASSERT_FALSE(result.failed) << result.error;
  EXPECT_EQ(Bits(result.OutputValues(0)), Bits(Reference(c, samples)));
  if (KernelFor(BestPath())->lanes >= 4) {
    const std::size_t workers = ChannelGroups::RunningWorkers();
    EXPECT_TRUE(workers == (KernelFor(BestPath())->lanes == 8 ? 1u : 2u) || workers == 2u)
        << workers << " workers: not the calling thread and one worker for each other group of 8 or 4 lanes";
  }
  MexHost::RunAtExit();
}

TEST_F(Dispatch, BadSettingsAreHostErrorsRaisedAfterTheArgumentChecksAndBeforeAnyStorage) {
  ArrayPtr signal = MemTest::TestSignal(50, 3);
  const std::vector<double> parms{4, 0, 0.5, 0.1, 1};
  const std::string threadsMessage = "MEM_THREADS must be unset or a whole number from 1 to 1024.";
  std::string unsupported;
  for (SimdPath path : cPaths)
    if (!Supported(path)) unsupported = Name(path);
  struct Setting {
    const char* fault;
    const char* simd;
    const char* threads;
    std::string message;
  } settings[] = {
      {"unknown path accepted", "avx3", nullptr,
       "Unknown MEM_SIMD value 'avx3': expected auto, scalar, sse2, avx2, avx512 or neon."},
      {"path name with a blank accepted", "sse2 ", nullptr,
       "Unknown MEM_SIMD value 'sse2 ': expected auto, scalar, sse2, avx2, avx512 or neon."},
      {"path this CPU lacks accepted", unsupported.c_str(), nullptr,
       "MEM_SIMD=" + unsupported + ": this CPU or build does not support that path."},
      {"zero threads accepted", nullptr, "0", threadsMessage},
      {"negative threads accepted", nullptr, "-2", threadsMessage},
      {"threads with a suffix accepted", nullptr, "4x", threadsMessage},
      {"threads with a blank accepted", nullptr, " 4", threadsMessage},
      {"absurd thread count accepted", nullptr, "1025", threadsMessage},
      {"thread count overflowing accepted", nullptr, "99999999999999999999999", threadsMessage},
      {"words for threads accepted", nullptr, "all", threadsMessage},
  };
  for (const Setting& s : settings) {
    if (s.simd != nullptr && *s.simd == '\0') continue;  // every path is there
    SCOPED_TRACE(s.fault);
    const ScopedEnvironment simd("MEM_SIMD", s.simd);
    const ScopedEnvironment threads("MEM_THREADS", s.threads);
    const CallResult result = Mem(2, signal.get(), parms);
    EXPECT_TRUE(result.Clean()) << result.Faults();
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.error, s.message);
    EXPECT_EQ(result.arraysCreated, 0u);
    // Argument errors come first; the version report needs no settings.
    const CallResult badArguments = Mem(1, signal.get(), {4, 0, 0.5, 0, 1});
    EXPECT_EQ(badArguments.error, "Bin width must be between 0 and half the sampling rate.");
    ArrayPtr request = MexHost::String("-v");
    EXPECT_FALSE(MexHost::Call(0, {request.get()}).failed);
  }
}

// ---- Cancellation and the pool's lifetime ------------------------------------

std::atomic<int> sPolls{0};
std::thread::id sPollThread;
std::atomic<bool> sPolledElsewhere{false};

bool StopAtOnce() {
  if (std::this_thread::get_id() != sPollThread) sPolledElsewhere = true;
  ++sPolls;
  return true;
}

// Restores the gateway's poll however the test ends.
struct PollGuard {
  explicit PollGuard(bool (*poll)()) { CallOptions::SetInterruptPoll(poll); }
  ~PollGuard() { CallOptions::SetInterruptPoll(nullptr); }
};

TEST_F(Dispatch, APollAskingToStopEndsTheCallCleanlyOnTheCallingThread) {
  // Long enough that the calling thread polls before the work is done: on
  // the scalar path each of the 16 groups takes well over the poll interval.
  const Case c{"", 100000, {Fill::Random}, 16, {200, 0, 0.5, 0.01, 1, 1}};
  ArrayPtr signal = MexHost::Double(c.rows, c.numChannels, Samples(c, 7));
  // Afterwards the module computes as before, on the same workers.
  const Case& next = Cases()[8];
  const std::vector<double> nextSamples = Samples(next, 8);
  ArrayPtr nextSignal = MexHost::Double(next.rows, next.numChannels, nextSamples);
  const std::vector<std::uint64_t> expected = Bits(Reference(next, nextSamples));

  for (const char* threads : {"1", "2", "7"}) {
    SCOPED_TRACE(std::string("MEM_THREADS=") + threads);
    const ScopedEnvironment count("MEM_THREADS", threads);
    sPolls = 0;
    sPollThread = std::this_thread::get_id();
    sPolledElsewhere = false;
    {
      const ScopedEnvironment simd("MEM_SIMD", "scalar");
      const PollGuard guard(&StopAtOnce);
      const CallResult stopped = Mem(1, signal.get(), c.parms);
      EXPECT_TRUE(stopped.Clean()) << stopped.Faults();
      ASSERT_TRUE(stopped.failed);
      EXPECT_EQ(stopped.error, "Interrupted while computing the spectrum.");
      EXPECT_EQ(stopped.identifier, "mem:interrupted");
      EXPECT_EQ(sPolls.load(), 1) << "polled again after asking to stop";
      EXPECT_FALSE(sPolledElsewhere.load()) << "a worker called the poll";
    }
    const CallResult again = Mem(1, nextSignal.get(), next.parms);
    ASSERT_FALSE(again.failed) << again.error;
    EXPECT_EQ(Bits(again.OutputValues(0)), expected);
  }
}

TEST_F(Dispatch, UnloadingStopsTheWorkersAndTheNextCallStartsThemAgain) {
  const Case& c = Cases()[8];
  const std::vector<double> samples = Samples(c, 5);
  ArrayPtr signal = MexHost::Double(c.rows, c.numChannels, samples);
  const std::vector<std::uint64_t> expected = Bits(Reference(c, samples));
  for (int cycle = 0; cycle < 3; ++cycle) {
    const ScopedEnvironment count("MEM_THREADS", cycle == 1 ? "2" : "3");
    const CallResult result = Mem(1, signal.get(), c.parms);
    ASSERT_FALSE(result.failed) << result.error;
    EXPECT_EQ(Bits(result.OutputValues(0)), expected);
    // The calling thread is one of the threads of this short call.
    EXPECT_GE(ChannelGroups::RunningWorkers(), cycle == 1 ? 1u : 2u);
    if (cycle != 1) {
      ASSERT_TRUE(MexHost::RunAtExit()) << "the module gave the host no unload hook";
      EXPECT_EQ(ChannelGroups::RunningWorkers(), 0u);
    }
  }
  // Small calls stay on the calling thread, whatever count is given.
  ArrayPtr small = MemTest::TestSignal(64, 16);
  for (const char* threads : {static_cast<const char*>(nullptr), "5"}) {
    const ScopedEnvironment count("MEM_THREADS", threads);
    EXPECT_FALSE(Mem(1, small.get(), {16, 0, 0.5, 0.015625, 1}).failed);
    EXPECT_EQ(ChannelGroups::RunningWorkers(), 0u) << "MEM_THREADS=" << (threads ? threads : "unset");
  }
}

}  // namespace
