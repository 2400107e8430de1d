// The engine called from several host threads at once, across a fork, and
// with workers that never answer: every call gets exactly the bits it gets
// alone on one thread, a failure reaches only its own caller, and nothing
// waits for ever.
#include "ChannelGroups.h"
#include "Schedule.h"
#include "Engine.h"
#include "SimdPath.h"
#include "signal/BatchSpectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Bits = std::vector<std::uint64_t>;

Bits BitsOf(const std::vector<double>& values) {
  Bits bits(values.size());
  if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
  return bits;
}

// AR(2) noise with a different pole per channel.
std::vector<double> Signal(std::size_t samples, std::size_t channels, unsigned seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  std::vector<double> x(samples * channels);
  for (std::size_t c = 0; c < channels; ++c) {
    const double pole = 0.5 + 0.4 * static_cast<double>(c % 7) / 7.0;
    double previous = 0, beforePrevious = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      const double value = 1.2 * pole * previous - pole * pole * beforePrevious + normal(random);
      beforePrevious = previous;
      previous = value;
      x[c * samples + i] = value;
    }
  }
  return x;
}

// A call of mem (bins > 0) or of memfit (bins == 0).
struct Shape {
  const char* name;
  std::size_t samples;
  std::size_t channels;
  int order;
  int detrend;
  double first, last, width;
  int evaluations;
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"small spectrum, calling thread", 256, 4, 8, 1, 0, 0.5, 0.01, 1},
      {"spectrum shared with workers", 1024, 24, 16, 2, 0.01, 0.49, 0.005, 3},
      {"long spectrum, workers alone", 30000, 8, 40, 0, 0, 0.5, 0.01, 2},
      {"fit of 200 orders", 800, 5, 200, 0, 0, 0, 0, 0},
      {"fit of many channels", 512, 37, 12, 1, 0, 0, 0, 0},
      {"fit of one channel", 100, 1, 3, 2, 0, 0, 0, 0},
  };
  return shapes;
}

struct Outputs {
  Engine::Outcome outcome;
  Bits bits;
};

Outputs Call(const Shape& shape, const std::vector<double>& x, const Engine::Options& options) {
  if (shape.evaluations > 0) {
    Engine::SpectrumParameters parameters;
    parameters.modelOrder = shape.order;
    parameters.firstBinCenter = shape.first;
    parameters.lastBinCenter = shape.last;
    parameters.binWidth = shape.width;
    parameters.evaluationsPerBin = shape.evaluations;
    parameters.detrend = shape.detrend;
    const Engine::SpectrumCall call(parameters, shape.samples, shape.channels, options);
    std::vector<double> spectrum(call.NumBins() * shape.channels);
    const Engine::Outcome outcome = call.Compute(x.data(), spectrum.data());
    return {outcome, BitsOf(spectrum)};
  }
  const Engine::FitCall call(shape.order, shape.detrend, shape.samples, shape.channels, options);
  const std::size_t values = static_cast<std::size_t>(shape.order) + 1;
  // Filters, then reflections, stage powers and final powers, channel by channel.
  std::vector<double> out(shape.channels * (3 * values));
  double* filter = out.data();
  double* reflections = filter + shape.channels * values;
  double* stages = reflections + shape.channels * (values - 1);
  double* final = stages + shape.channels * values;
  const Batch::ModelOutputs models{{filter, values, 1},
                                   {values > 1 ? reflections : nullptr, values - 1, 1},
                                   {stages, values, 1},
                                   {final, 1, 1},
                                   {nullptr, 0, 0}};
  const Engine::Outcome outcome = call.Fit(x.data(), models);
  return {outcome, BitsOf(out)};
}

Engine::Options Alone() {
  Engine::Options options;
  options.threads = 1u;
  options.path = "scalar";
  return options;
}

std::vector<std::string> SupportedPathNames() {
  std::vector<std::string> names = {"auto"};
  for (SimdPath path : cPaths)
    if (Supported(path)) names.push_back(Name(path));
  return names;
}

// Each shape's signal and the bits of its call alone on one thread.
struct References {
  std::vector<std::vector<double>> signals;
  std::vector<Bits> bits;
  References() {
    for (std::size_t i = 0; i < Shapes().size(); ++i) {
      const Shape& shape = Shapes()[i];
      signals.push_back(Signal(shape.samples, shape.channels, 100 + static_cast<unsigned>(i)));
      const Outputs alone = Call(shape, signals.back(), Alone());
      EXPECT_EQ(alone.outcome, Engine::Outcome::Done);
      bits.push_back(alone.bits);
    }
  }
};

// Runs `body(thread)` on `count` threads started together.
template <class Body>
void OnThreads(unsigned count, Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  go.store(true);
  for (std::thread& thread : threads) thread.join();
}

// What each caller records: the first wrong result, for the message.
class Faults {
 public:
  void Add(const std::string& fault) {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mCount++ == 0) mFirst = fault;
  }
  std::string Report() const { return mCount == 0 ? "" : std::to_string(mCount) + " wrong, first: " + mFirst; }

 private:
  std::mutex mMutex;
  int mCount = 0;
  std::string mFirst;
};

TEST(ConcurrentCallers, EveryCallGetsItsSingleThreadedBits) {
  const References reference;
  const std::vector<std::string> paths = SupportedPathNames();
  // Thread settings: the environment's, every core, one, a few; some calls
  // poll and go on, some are stopped by their poll at once.
  const std::optional<unsigned> threadCounts[] = {std::nullopt, 0u, 1u, 3u, 8u};
  Faults faults;
  OnThreads(8, [&](unsigned t) {
    for (unsigned i = 0; i < 30; ++i) {
      const std::size_t which = (t * 5 + i) % Shapes().size();
      const Shape& shape = Shapes()[which];
      Engine::Options options;
      options.threads = threadCounts[(t + i) % 5];
      options.path = paths[(t + 3 * i) % paths.size()];
      const unsigned pollKind = (t + 2 * i) % 4;  // 0: no poll, 1, 2: goes on, 3: stops
      std::atomic<int> asked{0};
      if (pollKind != 0)
        options.interrupted = [&asked, pollKind] { return ++asked > 0 && pollKind == 3; };
      const std::string where = std::string(shape.name) + " on " + *options.path + " threads " +
                                (options.threads ? std::to_string(*options.threads) : "from MEM_THREADS");
      try {
        const Outputs got = Call(shape, reference.signals[which], options);
        if (pollKind == 3) {
          if (got.outcome != Engine::Outcome::Cancelled) faults.Add(where + ": not stopped by its poll");
        } else if (got.outcome != Engine::Outcome::Done) {
          faults.Add(where + ": cancelled");
        } else if (got.bits != reference.bits[which]) {
          faults.Add(where + ": other bits");
        }
      } catch (const std::exception& error) {
        faults.Add(where + ": " + error.what());
      }
    }
  });
  EXPECT_EQ(faults.Report(), "");
  // And afterwards, alone, the pool still gives them.
  for (std::size_t i = 0; i < Shapes().size(); ++i) {
    Engine::Options options;
    options.threads = 4u;
    EXPECT_EQ(Call(Shapes()[i], reference.signals[i], options).bits, reference.bits[i]) << Shapes()[i].name;
  }
}

TEST(ConcurrentCallers, EachAsksItsPollInsideItsOneGroupOnItsOwnThread) {
  // One group of 8 channels whose fit takes seconds: one caller has the
  // pool and waits for its worker, the others compute it themselves. Each
  // poll stops its call at its third ask, which only a poll asked inside the
  // group can reach (between groups there is only the ask before the first).
  const std::size_t samples = 200000, channels = 8;
  const int order = 2000;
  const std::vector<double> x = Signal(samples, channels, 21);
  const unsigned callers = 5;
  Faults faults;
  OnThreads(callers, [&](unsigned t) {
    const std::thread::id self = std::this_thread::get_id();
    int asked = 0;
    bool elsewhere = false;
    Engine::Options options;
    options.threads = 4u;
    options.interrupted = [&] {
      elsewhere = elsewhere || std::this_thread::get_id() != self;
      return ++asked >= 3;
    };
    const Engine::FitCall call(order, 0, samples, channels, options);
    std::vector<double> filter(channels * (order + 1));
    const Batch::ModelOutputs models{{filter.data(), static_cast<std::size_t>(order) + 1, 1}, {}, {}, {}, {}};
    const Engine::Outcome outcome = call.Fit(x.data(), models);
    const std::string who = "caller " + std::to_string(t);
    if (outcome != Engine::Outcome::Cancelled) faults.Add(who + ": not stopped");
    if (asked != 3) faults.Add(who + ": asked " + std::to_string(asked) + " times");
    if (elsewhere) faults.Add(who + ": asked on another thread");
  });
  EXPECT_EQ(faults.Report(), "");
}

// The scalar kernel, but a group whose first sample is cMarked throws, as a
// failing allocation would, on whatever thread computes it.
const double cMarked = -123456.75;
const PathKernel& Scalar() { return *KernelFor(SimdPath::Scalar); }

void FailingGroup(const Batch::Plan& plan, const double* samples, std::size_t count,
                  const Batch::GroupOutput& output, void* workspace, const std::atomic<bool>* cancel) {
  if (samples[0] == cMarked) throw std::runtime_error("marked channel");
  Scalar().computeGroup(plan, samples, count, output, workspace, cancel);
}

// Static, as every kernel is: the pool keeps workspaces by their kernel.
const PathKernel& Failing() {
  static const PathKernel kernel = [] {
    PathKernel failing = Scalar();
    failing.computeGroup = &FailingGroup;
    return failing;
  }();
  return kernel;
}

TEST(ConcurrentCallers, AFailureOnAWorkerReachesItsOwnCallerOnly) {
  // One channel per group, so that workers take most of them and one of
  // them meets the marked channel while its caller is still computing or
  // already waiting. Work enough to repay waking workers.
  const std::size_t samples = 6000, channels = 40;
  const Batch::Plan plan(samples, 10, 1, 0.0, 0.01, 51, 1);
  const std::vector<double> x = Signal(samples, channels, 7);
  std::vector<double> expected(51 * channels);
  ASSERT_EQ(ChannelGroups::Compute(plan, x.data(), channels, expected.data(), Scalar(), false, {1}, {}),
            ChannelGroups::Outcome::Done);
  const PathKernel& failing = Failing();
  Faults faults;
  OnThreads(8, [&](unsigned t) {
    for (unsigned i = 0; i < 40; ++i) {
      std::vector<double> signal = x;
      const bool marked = (t + i) % 2 == 0;
      if (marked) signal[(channels - 1 - (i % 13)) * samples] = cMarked;
      std::vector<double> spectrum(expected.size());
      const ChannelGroups::Threads threads{1 + (t + i) % 6};
      try {
        const ChannelGroups::Outcome outcome =
            ChannelGroups::Compute(plan, signal.data(), channels, spectrum.data(), failing, false, threads, {});
        if (marked) faults.Add("a failing call returned");
        else if (outcome != ChannelGroups::Outcome::Done || BitsOf(spectrum) != BitsOf(expected))
          faults.Add("a call without a failure gave other bits");
      } catch (const std::runtime_error& error) {
        if (!marked || std::string(error.what()) != "marked channel")
          faults.Add(std::string("unexpected failure: ") + error.what());
      }
    }
  });
  EXPECT_EQ(faults.Report(), "");
}

TEST(ThreadCount, AnExplicitCountIsACeilingNotAnOrderToWakeThreads) {
  // 16 channels of 256 samples at order 16 took 25 times as long on 8 threads
  // as on the calling thread alone; a call with work enough for 8 uses them.
  ChannelGroups::StopWorkers();
  Engine::Options eight;
  eight.threads = 8u;
  const Shape small = {"too small for threads", 256, 16, 16, 0, 0, 0.5, 0.015625, 1};
  const Shape large = {"work for 8 threads", 2560, 64, 16, 0, 0.01, 0.5, 0.01, 4};
  const auto callOnEight = [&eight](const Shape& shape) {
    const std::vector<double> x = Signal(shape.samples, shape.channels, 11);
    EXPECT_EQ(Call(shape, x, eight).bits, Call(shape, x, Alone()).bits) << shape.name;
  };
  callOnEight(small);
  EXPECT_EQ(ChannelGroups::RunningWorkers(), 0u) << "workers woken for a call too small to gain";
  callOnEight(large);
  EXPECT_GT(ChannelGroups::RunningWorkers(), 0u) << "a call with work for 8 threads stayed alone";
}

TEST(ThreadCount, OneThreadComputesOnTheCallerUnlessAGroupIsTooLongToPollBetween) {
  // On one thread the calling thread looks for the host's interrupt between
  // groups: many short groups stay on it, however much work they add up to,
  // while a group of millions of samples and stages goes to a worker so that
  // the caller can look while it runs.
  Engine::Options one;
  one.threads = 1u;
  const struct {
    Shape shape;
    std::size_t workers;
  } cases[] = {
      {{"many short groups", 1024, 1024, 10, 0, 0.0125, 0.5, 0.0125, 1}, 0},
      {{"one long group", 140000, 2, 60, 0, 0.01, 0.4, 0.01, 1}, 1},
  };
  for (const auto& c : cases) {
    ChannelGroups::StopWorkers();
    const std::vector<double> x = Signal(c.shape.samples, c.shape.channels, 5);
    EXPECT_EQ(Call(c.shape, x, one).bits, Call(c.shape, x, Alone()).bits) << c.shape.name;
    EXPECT_EQ(ChannelGroups::RunningWorkers(), c.workers) << c.shape.name;
  }
}

// Kernels of the lanes a CPU may have, for the policy alone: it reads their
// lanes and paths, never runs them.
struct FakeKernels {
  PathKernel one{SimdPath::Scalar, 1, nullptr, nullptr, nullptr, nullptr};
  PathKernel two{SimdPath::Sse2, 2, nullptr, nullptr, nullptr, nullptr};
  PathKernel four{SimdPath::Avx2, 4, nullptr, nullptr, nullptr, nullptr};
  PathKernel eight{SimdPath::Avx512, 8, nullptr, nullptr, nullptr, nullptr};
  KernelSet All() const { return {{&one, &two, &four, &eight}, 4}; }
};

TEST(Narrowing, ANarrowerKernelOnlyWhereItsGroupsAreFasterFitL2AndAddNoRounds) {
  // From a group of 8 lanes to one of 4, with the narrower group's time over
  // the wider one's as given.
  const FakeKernels k;
  struct Case {
    const char* fault;
    std::size_t channels, samples, threads;
    double ratio;  // of a 4-lane group to an 8-lane one, and of 2 to 4
    const PathKernel* expected;
    bool measures;
  } cases[] = {
      {"a faster narrower group not taken", 12, 8192, 15, 0.6, &k.four, true},
      {"a slower narrower group taken", 12, 8192, 15, 1.5, &k.eight, true},
      {"a gain within the noise of measuring taken", 12, 8192, 15, 0.95, &k.eight, true},
      {"groups beyond L2 narrowed", 8, 100000, 15, 0.6, &k.eight, false},
      {"a thread given two groups", 64, 2560, 15, 0.6, &k.eight, false},
      {"narrowed though every thread has a group", 128, 1024, 8, 0.6, &k.eight, false},
      {"narrowed below four lanes", 3, 1000, 15, 0.6, &k.four, true},
  };
  for (const Case& c : cases) {
    int measured = 0;
    const Schedule::Machine machine = {k.All(), [&](const PathKernel& narrower, const PathKernel& wider) {
                                         ++measured;
                                         EXPECT_EQ(narrower.lanes * 2, wider.lanes) << c.fault;
                                         return c.ratio;
                                       }};
    const PathKernel& got = Schedule::NarrowedKernel(k.eight, c.channels, c.samples, c.threads, machine);
    EXPECT_EQ(&got, c.expected) << c.fault;
    EXPECT_EQ(measured > 0, c.measures) << c.fault << ": measured where nothing could be gained, or not measured";
  }
  // Of two kernels with half the lanes, the wider packs; none below 2 lanes.
  PathKernel sse2Pairs{SimdPath::Sse2, 4, nullptr, nullptr, nullptr, nullptr};
  const KernelSet both = {{&sse2Pairs, &k.four, &k.eight}, 3};
  EXPECT_EQ(Schedule::NarrowerKernel(k.eight, both), &k.four) << "narrowed to the narrower packs";
  EXPECT_EQ(Schedule::NarrowerKernel(k.two, k.All()), nullptr) << "narrowed to one lane";
  EXPECT_EQ(Schedule::NarrowerKernel(k.four, {{&k.four, &k.eight}, 2}), nullptr) << "a kernel the CPU lacks";
}

TEST(Spreading, OneLanePerThreadOnlyWhereItsRoundsTakeClearlyLessTimeThanTheGroupsChosen) {
  // The 8-lane path with its one lane beside the narrower kernels; the
  // times of a 4-lane and of a one-lane group over an 8-lane one as given.
  const FakeKernels k;
  const PathKernel eightOneLane{SimdPath::Avx512, 1, nullptr, nullptr, nullptr, nullptr};
  const KernelSet kernels = {{&k.one, &k.two, &k.four, &k.eight, &eightOneLane}, 5};
  struct Case {
    const char* fault;
    std::size_t channels, samples, threads;
    double four, one;  // time of a group of 4 lanes, of 1 lane, over one of 8
    const PathKernel* expected;
    bool measuresOneLane;
  } cases[] = {
      {"a faster lane per thread not taken", 12, 8192, 15, 0.95, 0.75, &eightOneLane, true},
      {"one lane taken though the 4-lane groups chosen are as fast", 12, 8192, 15, 0.6, 0.6, &k.four, true},
      {"a gain within the noise of measuring taken", 12, 8192, 15, 0.95, 0.95, &k.eight, true},
      {"channels beyond L2 left in one group", 8, 100000, 15, 0.6, 0.75, &eightOneLane, true},
      {"a thread given two lanes where that takes longer", 16, 8192, 15, 0.95, 0.75, &k.eight, true},
      {"two rounds of lanes not taken where they are faster", 16, 8192, 8, 0.95, 0.4, &eightOneLane, true},
      {"spread though every thread has a group", 128, 1024, 8, 0.6, 0.4, &k.eight, false},
      {"one channel measured", 1, 100000, 15, 0.6, 0.4, &k.eight, false},
  };
  for (const Case& c : cases) {
    bool measuredOneLane = false;
    const Schedule::Machine machine = {kernels, [&](const PathKernel& narrower, const PathKernel& wider) {
                                         EXPECT_EQ(&wider, &k.eight) << c.fault;
                                         if (narrower.lanes != 1) return c.four;
                                         measuredOneLane = true;
                                         return c.one;
                                       }};
    EXPECT_EQ(&Schedule::NarrowedKernel(k.eight, c.channels, c.samples, c.threads, machine), c.expected) << c.fault;
    EXPECT_EQ(measuredOneLane, c.measuresOneLane) << c.fault;
  }
  EXPECT_EQ(Schedule::OneLaneKernel(k.eight, kernels), &eightOneLane);
  EXPECT_EQ(Schedule::OneLaneKernel(k.four, kernels), nullptr) << "another path's lane taken";
  EXPECT_EQ(Schedule::OneLaneKernel(eightOneLane, kernels), nullptr) << "one lane narrowed to itself";
  // Through the whole decision: W3 goes one channel per worker while the
  // calling thread polls; a call too small for threads stays on it.
  const Schedule::Machine machine = {kernels, [](const PathKernel& narrower, const PathKernel&) {
                                       return narrower.lanes == 1 ? 0.75 : 0.95;
                                     }};
  Schedule::Decision got = Schedule::Decide({8, 100000, 64, 1000}, k.eight, true, 15, true, machine);
  EXPECT_EQ(got.kernel, &eightOneLane);
  EXPECT_EQ(got.workers, 8u);
  EXPECT_FALSE(got.callerTakesPart);
  got = Schedule::Decide({16, 256, 16, 0}, k.eight, true, 15, true, machine);
  EXPECT_EQ(got.kernel, &k.eight) << "a call too small for threads spread";
  EXPECT_EQ(got.workers, 0u);
  got = Schedule::Decide({8, 100000, 64, 1000}, k.eight, false, 15, true, machine);
  EXPECT_EQ(got.kernel, &k.eight) << "a path named spread";
  // On one thread, fewer channels than lanes go one lane at a time only
  // where that takes clearly less time than their group.
  const struct {
    const char* fault;
    Schedule::CallShape shape;
    bool narrow;
    double one;  // time of a one-lane group over an 8-lane one
    const PathKernel* expected;
  } alone[] = {
      {"a channel alone left to a group of 8 lanes", {1, 1024, 16, 1}, true, 0.7, &eightOneLane},
      {"a gain within the noise of measuring taken", {1, 1024, 16, 1}, true, 0.95, &k.eight},
      {"two channels taken one lane after another where that takes longer", {2, 1024, 16, 1}, true, 0.7,
       &k.eight},
      {"a path named taken to one lane", {1, 1024, 16, 1}, false, 0.7, &k.eight},
      {"a pooled call taken to one lane", {1, 1024, 16, 1, 40}, true, 0.3, &k.eight},
  };
  for (const auto& c : alone) {
    const Schedule::Machine timed = {kernels, [&](const PathKernel& narrower, const PathKernel&) {
                                       return narrower.lanes == 1 ? c.one : 0.95;
                                     }};
    got = Schedule::Decide(c.shape, k.eight, c.narrow, 1, true, timed);
    EXPECT_EQ(got.kernel, c.expected) << c.fault;
    EXPECT_EQ(got.workers, 0u) << c.fault;
  }
}

TEST(Mixing, AFewMoreChannelsThanThreadsTakeTheFewestNarrowerGroupsThatLeaveOneRound) {
  // Ratios over a group of 8 lanes: of one lane and of AVX2's 4 lanes, held
  // in L2 and with the wide group's errors beyond it.
  const FakeKernels k;
  const PathKernel eightOneLane{SimdPath::Avx512, 1, nullptr, nullptr, nullptr, nullptr};
  const KernelSet kernels = {{&k.one, &k.two, &k.four, &k.eight, &eightOneLane}, 5};
  struct Case {
    const char* fault;
    std::size_t channels, samples, threads;
    double one, four, oneBeyond, fourBeyond;
    bool hasBeyond;  // the machine measures beyond L2
    std::size_t wideGroups;  // 0: no mix
    bool asksBeyond;
  } cases[] = {
      {"16 long channels on 15 threads left to two rounds", 16, 50000, 15, 0.78, 0.89, 0.45, 0.6, true, 1, true},
      {"mixed by the in-L2 ratios for channels beyond L2", 16, 50000, 15, 0.78, 0.95, 0.78, 0.95, false, 0, false},
      {"a slower group than the wide ones taken", 16, 50000, 15, 0.5, 0.6, 0.5, 0.95, true, 0, true},
      {"mixed where every channel has a thread", 12, 8192, 15, 0.78, 0.89, 0.45, 0.6, true, 0, false},
      {"too few narrower groups for 8 threads", 16, 50000, 8, 0.78, 0.89, 0.45, 0.6, true, 3, true},
      {"more narrower groups than the channels fill", 40, 50000, 8, 0.78, 0.89, 0.45, 0.6, true, 0, false},
      {"channels in L2 mixed", 16, 4096, 15, 0.5, 0.6, 0.45, 0.6, true, 0, false},
      {"mixed on one thread", 3, 50000, 1, 0.78, 0.89, 0.45, 0.6, true, 0, false},
  };
  for (const Case& c : cases) {
    bool askedBeyond = false;
    const auto ratios = [&](bool beyond) {
      return [&c, &k, &askedBeyond, beyond](const PathKernel& narrower, const PathKernel& wider) {
        EXPECT_EQ(&wider, &k.eight) << c.fault;
        askedBeyond = askedBeyond || beyond;
        return narrower.lanes == 1 ? (beyond ? c.oneBeyond : c.one) : (beyond ? c.fourBeyond : c.four);
      };
    };
    Schedule::Machine machine = {kernels, ratios(false)};
    if (c.hasBeyond) machine.groupTimeRatioBeyondL2 = ratios(true);
    const Schedule::Mix got = Schedule::MixedGroups(k.eight, k.eight, c.channels, c.samples, c.threads, machine);
    EXPECT_EQ(got.wideGroups, c.wideGroups) << c.fault;
    if (c.wideGroups > 0) EXPECT_EQ(got.wide, &k.four) << c.fault;
    else EXPECT_EQ(got.wide, nullptr) << c.fault;
    EXPECT_EQ(askedBeyond, c.asksBeyond) << c.fault;
  }
  // Through the whole decision: 4 + 12 channels on 13 workers, the calling
  // thread polling; a path named is not mixed.
  Schedule::Machine machine = {kernels, [](const PathKernel& narrower, const PathKernel&) {
                                 return narrower.lanes == 1 ? 0.78 : 0.89;
                               }};
  machine.groupTimeRatioBeyondL2 = [](const PathKernel& narrower, const PathKernel&) {
    return narrower.lanes == 1 ? 0.45 : 0.6;
  };
  Schedule::Decision got = Schedule::Decide({16, 50000, 64, 1000}, k.eight, true, 15, true, machine);
  EXPECT_EQ(got.kernel, &eightOneLane);
  EXPECT_EQ(got.wide, &k.four);
  EXPECT_EQ(got.wideGroups, 1u);
  EXPECT_EQ(got.workers, 13u);
  EXPECT_FALSE(got.callerTakesPart);
  got = Schedule::Decide({16, 50000, 64, 1000}, k.eight, false, 15, true, machine);
  EXPECT_EQ(got.kernel, &k.eight) << "a path named mixed";
  EXPECT_EQ(got.wide, nullptr) << "a path named mixed";
}

TEST(Mixing, EveryChannelOfAMixOfGroupsGetsItsOwnBits) {
  // Two-lane groups first, then one lane a group, on the pool as a decision
  // forced on it gives them, against one thread of one lane.
  const PathKernel* pair = nullptr;
  const KernelSet kernels = SupportedKernels();
  for (int i = 0; i < kernels.count; ++i)
    if (kernels.kernels[i]->lanes == 2) pair = kernels.kernels[i];
  if (pair == nullptr) GTEST_SKIP() << "no kernel of two lanes";
  const std::size_t samples = 900, channels = 7;
  const Batch::Plan plan(samples, 14, 1, 0.0, 0.01, 51, 2);
  const std::vector<double> x = Signal(samples, channels, 5);
  std::vector<double> expected(51 * channels);
  ASSERT_EQ(ChannelGroups::Compute(plan, x.data(), channels, expected.data(), Scalar(), false, {1}, {}),
            ChannelGroups::Outcome::Done);
  struct Case {
    std::size_t wideGroups;
    unsigned workers;
    bool callerTakesPart;
  } cases[] = {{1, 2, true}, {2, 3, false}, {3, 2, true}, {3, 0, true}};
  for (const Case& c : cases) {
    Schedule::Decision forced{&Scalar(), c.workers, c.callerTakesPart, pair, c.wideGroups};
    ChannelGroups::OverrideDecisionForTests(
        [](void* context, const Schedule::Decision&) { return *static_cast<Schedule::Decision*>(context); },
        &forced);
    std::vector<double> spectrum(expected.size(), -1.0);
    const ChannelGroups::Outcome outcome =
        ChannelGroups::Compute(plan, x.data(), channels, spectrum.data(), Scalar(), false, {4}, {});
    ChannelGroups::OverrideDecisionForTests(nullptr);
    EXPECT_EQ(outcome, ChannelGroups::Outcome::Done);
    EXPECT_EQ(BitsOf(spectrum), BitsOf(expected)) << c.wideGroups << " groups of two lanes, " << c.workers
                                                  << " workers";
  }
}

TEST(PoolPowers, ThePowersLeftToTheThreadsGiveEveryChannelItsBitsAndAStopEndsTheCall) {
  // On the pool, with the plan's powers left to the call's threads: every
  // channel gets its bits whichever threads build the blocks and take the
  // groups, and a call stopped at its first poll ends though workers wait
  // for powers.
  const std::size_t samples = 3000, channels = 3;
  const Batch::Plan built(samples, 12, 1, 0.0, 0.01, 51, 4);
  const Batch::Plan later(samples, 12, 1, 0.0, 0.01, 51, 4, {}, Batch::Plan::Powers::Later);
  ASSERT_GT(later.PendingPowerBlocks(), 1u);
  const std::vector<double> x = Signal(samples, channels, 9);
  std::vector<double> expected(51 * channels);
  ASSERT_EQ(ChannelGroups::Compute(built, x.data(), channels, expected.data(), Scalar(), false, {1}, {}),
            ChannelGroups::Outcome::Done);
  struct PoolCase {
    unsigned workers;
    bool callerTakesPart;
  } poolCases[] = {{3, false}, {2, true}, {1, false}, {5, true}};
  for (const PoolCase& c : poolCases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers");
    ChannelGroups::StopWorkers();
    Schedule::Decision forced{&Scalar(), c.workers, c.callerTakesPart, nullptr, 0};
    ChannelGroups::OverrideDecisionForTests(
        [](void* context, const Schedule::Decision&) { return *static_cast<Schedule::Decision*>(context); },
        &forced);
    for (int call = 0; call < 3; ++call) {
      const Batch::Plan plan(samples, 12, 1, 0.0, 0.01, 51, 4, {}, Batch::Plan::Powers::Later);
      std::vector<double> spectrum(expected.size(), -1.0);
      EXPECT_EQ(ChannelGroups::Compute(plan, x.data(), channels, spectrum.data(), Scalar(), false, {8}, {}),
                ChannelGroups::Outcome::Done);
      EXPECT_EQ(BitsOf(spectrum), BitsOf(expected));
    }
    EXPECT_EQ(ChannelGroups::RunningWorkers(), c.workers);
    const Batch::Plan plan(samples, 12, 1, 0.0, 0.01, 51, 4, {}, Batch::Plan::Powers::Later);
    std::vector<double> spectrum(expected.size());
    EXPECT_EQ(ChannelGroups::Compute(plan, x.data(), channels, spectrum.data(), Scalar(), false, {8},
                                     [] { return true; }),
              ChannelGroups::Outcome::Cancelled);
    ChannelGroups::OverrideDecisionForTests(nullptr);
  }
}

TEST(Scheduling, TheKernelTheWorkersAndTheCallersShareFollowFromTheCallAndTheMachine) {
  const FakeKernels k;
  struct Case {
    const char* fault;
    Schedule::CallShape shape;  // channels, samples, order, evaluation points
    const PathKernel* kernel;
    bool narrow, poolFree;
    unsigned threads;
    const PathKernel* expected;
    unsigned workers;
    bool callerTakesPart;
  } cases[] = {
      {"workers woken for a call too small to gain", {16, 256, 16, 0}, &k.eight, true, true, 15, &k.eight, 0,
       true},
      // Enough work for a few threads by the share each takes, too little
      // in all to repay the hand-over: the walkthrough's 4 trials as
      // records, and 64 short records at a low order.
      {"a worker woken for two short groups", {16, 768, 16, 160}, &k.eight, true, true, 15, &k.eight, 0, true},
      {"workers woken for eight short groups", {64, 256, 4, 160}, &k.eight, true, true, 15, &k.eight, 0, true},
      {"a call just above the bound kept alone", {64, 256, 16, 160}, &k.eight, true, true, 15, &k.eight, 5, true},
      {"the walkthrough's records kept from the cores", {160, 768, 16, 160}, &k.eight, true, true, 15, &k.eight,
       14, true},
      {"many short groups handed to a worker", {1024, 1024, 10, 41}, &k.eight, true, true, 1, &k.eight, 0, true},
      {"a short call without the calling thread", {64, 2560, 16, 0}, &k.eight, true, true, 15, &k.eight, 7, true},
      {"a thread count given not taken as a ceiling", {64, 2560, 16, 0}, &k.eight, true, true, 3, &k.eight, 2,
       true},
      {"narrowed to feed the threads", {12, 8192, 80, 0}, &k.eight, true, true, 15, &k.four, 2, true},
      {"a path named narrowed", {12, 8192, 80, 0}, &k.eight, false, true, 15, &k.eight, 1, true},
      {"a long call computed by the polling thread", {16, 20000, 40, 51}, &k.one, false, true, 4, &k.one, 4,
       false},
      {"one long group left on the polling thread", {2, 140000, 60, 40}, &k.eight, true, true, 1, &k.eight, 1,
       false},
      {"a call that finds the pool taken given workers", {16, 20000, 40, 51}, &k.eight, true, false, 15, &k.eight,
       0, true},
      // Pooled over trials (the walkthrough's 4 channels of 40 trials of 768
      // samples): empty lanes beyond L2 only add traffic.
      {"a pooled call's empty lanes streamed", {4, 30720, 16, 160, 40}, &k.eight, true, true, 1, &k.four, 0, true},
      {"a pooled call narrowed to more groups", {8, 30720, 16, 160, 40}, &k.eight, true, true, 1, &k.eight, 0,
       true},
      {"a pooled call narrowed within L2", {4, 3072, 16, 160, 4}, &k.eight, true, true, 1, &k.eight, 0, true},
      {"a pooled call on a path named narrowed", {4, 30720, 16, 160, 40}, &k.eight, false, true, 1, &k.eight, 0,
       true},
      {"a single record narrowed for its empty lanes", {4, 30720, 16, 160}, &k.eight, true, true, 1, &k.eight, 0,
       true},
      {"a pooled call's two channels not taken to two lanes", {2, 30720, 16, 160, 40}, &k.eight, true, true, 1,
       &k.two, 0, true},
  };
  for (const Case& c : cases) {
    const Schedule::Machine machine = {k.All(), [&](const PathKernel&, const PathKernel&) {
                                         EXPECT_TRUE(c.poolFree) << c.fault << ": measured without the pool";
                                         return 0.6;
                                       }};
    const Schedule::Decision got = Schedule::Decide(c.shape, *c.kernel, c.narrow, c.threads, c.poolFree, machine);
    EXPECT_EQ(got.kernel, c.expected) << c.fault;
    EXPECT_EQ(got.workers, c.workers) << c.fault;
    EXPECT_EQ(got.callerTakesPart, c.callerTakesPart) << c.fault;
  }
}

// A pooled call's channels stay in their groups whatever the threads, even
// where single records' groups of one lane are measured far faster: over a
// pooled fit's spans one lane each took 1.4 times their group on one thread
// (the walkthrough's 4 channels of 40 trials on 4 threads), two rounds of
// them 4.7 times.
TEST(Scheduling, APooledCallKeepsItsGroupsWhateverTheThreads) {
  const FakeKernels k;
  // The eight lanes' path with a kernel of one lane, as the real paths have.
  const PathKernel one{SimdPath::Avx512, 1, nullptr, nullptr, nullptr, nullptr};
  const Schedule::Machine machine = {KernelSet{{&one, &k.two, &k.four, &k.eight}, 4},
                                     [](const PathKernel& narrower, const PathKernel&) {
                                       return narrower.lanes == 1 ? 0.2 : 0.6;
                                     }};
  const Schedule::CallShape pooled = {4, 30720, 16, 160, 40}, single = {4, 30720, 16, 160, 1};
  for (unsigned threads : {2u, 4u, 15u}) {
    const Schedule::Decision got = Schedule::Decide(pooled, k.eight, true, threads, true, machine);
    EXPECT_EQ(got.kernel, &k.four) << threads << " threads";
    EXPECT_EQ(got.wide, nullptr) << threads << " threads";
    // The single records of the same shape do spread, one lane each.
    EXPECT_EQ(Schedule::Decide(single, k.eight, true, threads, true, machine).kernel->lanes, 1u) << threads;
  }
}

TEST(Scheduling, APooledCallIsShapedByAllTheSamplesItsFitsWorkThrough) {
  const FakeKernels k;
  const Schedule::Machine machine = {k.All(), [](const PathKernel&, const PathKernel&) { return 0.6; }};
  struct Case {
    const char* fault;
    std::size_t samples, trials, channels;
    std::size_t expectedSamples;
    unsigned workers;  // of the eight-lane path, 15 threads
  } cases[] = {
      {"one record taken for trials", 2560, 1, 64, 2560, 7},
      {"a pooled call shaped by one trial", 256, 10, 64, 2560, 7},
      {"64 channels of 100 trials shaped by one trial", 512, 100, 64, 51200, 8},
      {"the walkthrough's trials shaped by one trial", 768, 40, 16, 30720, 1},
  };
  for (const Case& c : cases) {
    const Batch::Plan plan(c.samples, 16, 1, 0.0, 0.01, 51, 1);
    const Schedule::CallShape shape = Schedule::ShapeOf(plan, c.channels, c.trials);
    EXPECT_EQ(shape.numSamples, c.expectedSamples) << c.fault;
    EXPECT_EQ(shape.numChannels, c.channels) << c.fault;
    EXPECT_EQ(Schedule::Decide(shape, k.eight, false, 15, true, machine).workers, c.workers) << c.fault;
  }
}

TEST(PoolInterrupt, AStopWhileALargeGridIsBuiltCancelsTheCall) {
  // 4 million points: a grid that takes a good part of a second to build,
  // against the first poll 10 ms into the call.
  Engine::SpectrumParameters parameters;
  parameters.modelOrder = 4;
  parameters.lastBinCenter = 0.5;
  parameters.binWidth = 0.5 / 4095;
  parameters.evaluationsPerBin = 1024;
  Engine::Options options;
  int asked = 0;
  options.interrupted = [&asked] { return ++asked > 0; };
  const std::vector<double> x = Signal(64, 2, 5);
  const Engine::SpectrumCall call(parameters, 64, 2, options);
  std::vector<double> spectrum(call.NumBins() * 2);
  EXPECT_EQ(call.Compute(x.data(), spectrum.data()), Engine::Outcome::Cancelled);
  EXPECT_EQ(asked, 1) << "polled again after asking to stop";
}

#if defined(__linux__)

// Workers held inside a signal handler until released: threads that take
// no job however long the caller waits.
sem_t sHeld, sRelease;
void HoldWorker(int) {
  sem_post(&sHeld);
  while (sem_wait(&sRelease) != 0) {
  }
}

std::vector<pid_t> OtherThreads() {
  std::vector<pid_t> threads;
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      const pid_t id = static_cast<pid_t>(std::atoi(entry->d_name));
      if (id > 0 && id != self) threads.push_back(id);
    }
    closedir(tasks);
  }
  return threads;
}

TEST(PoolInterrupt, AnInterruptedCallDoesNotWaitForWorkersThatNeverJoined) {
  // The workers are the threads the first call starts.
  ChannelGroups::StopWorkers();
  const std::vector<pid_t> before = OtherThreads();
  // Long enough to go to the workers alone while the calling thread polls.
  const std::size_t samples = 20000, channels = 16;
  const Batch::Plan plan(samples, 40, 0, 0.0, 0.01, 51, 1);
  const std::vector<double> x = Signal(samples, channels, 3);
  std::vector<double> expected(51 * channels);
  const ChannelGroups::Threads threads{4};
  ASSERT_EQ(ChannelGroups::Compute(plan, x.data(), channels, expected.data(), Scalar(), false, threads, {}),
            ChannelGroups::Outcome::Done);
  // Let the workers fall asleep, then hold every one of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<pid_t> workers;
  for (const pid_t thread : OtherThreads())
    if (std::find(before.begin(), before.end(), thread) == before.end()) workers.push_back(thread);
  ASSERT_EQ(workers.size(), 4u);
  ASSERT_EQ(sem_init(&sHeld, 0, 0), 0);
  ASSERT_EQ(sem_init(&sRelease, 0, 0), 0);
  struct sigaction action = {};
  action.sa_handler = &HoldWorker;
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  for (const pid_t worker : workers) syscall(SYS_tgkill, getpid(), worker, SIGUSR1);
  for (std::size_t i = 0; i < workers.size(); ++i) {
    timespec until = {};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    ASSERT_EQ(sem_timedwait(&sHeld, &until), 0) << "a worker was not held";
  }

  std::atomic<int> asked{0};
  std::vector<double> spectrum(expected.size());
  std::packaged_task<ChannelGroups::Outcome()> call([&] {
    return ChannelGroups::Compute(plan, x.data(), channels, spectrum.data(), Scalar(), false, threads,
                                  [&asked] { return ++asked >= 3; });
  });
  std::future<ChannelGroups::Outcome> outcome = call.get_future();
  std::thread caller(std::move(call));
  const bool returned = outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Released either way, so that a caller that waits for them ends too.
  for (std::size_t i = 0; i < workers.size(); ++i) sem_post(&sRelease);
  caller.join();
  EXPECT_TRUE(returned) << "the call waited for workers that never took part";
  EXPECT_EQ(outcome.get(), ChannelGroups::Outcome::Cancelled);
  EXPECT_EQ(asked.load(), 3) << "polled again after asking to stop";
  // Woken at last, the workers find the job withdrawn and serve the next.
  std::vector<double> again(expected.size());
  EXPECT_EQ(ChannelGroups::Compute(plan, x.data(), channels, again.data(), Scalar(), false, threads, {}),
            ChannelGroups::Outcome::Done);
  EXPECT_EQ(BitsOf(again), BitsOf(expected));
  sigaction(SIGUSR1, &previous, nullptr);
  sem_destroy(&sHeld);
  sem_destroy(&sRelease);
}

// The exit status of a child, or -1 after killing it if it has not ended
// within the deadline.
int WaitForChild(pid_t child, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

TEST(PoolFork, AForkWhileAnotherThreadIsInACallLeavesBothProcessesWorking) {
  const References reference;
  const std::size_t longShape = 2;  // on the workers alone, even with one thread
  Engine::Options several;
  several.threads = 4u;
  Engine::Options one;
  one.threads = 1u;
  for (std::size_t i = 0; i < Shapes().size(); ++i)
    ASSERT_EQ(Call(Shapes()[i], reference.signals[i], several).bits, reference.bits[i]);
  ASSERT_EQ(Call(Shapes()[longShape], reference.signals[longShape], one).bits, reference.bits[longShape]);
  ASSERT_GT(ChannelGroups::RunningWorkers(), 0u);

  // Another thread in a call that has the pool while this one forks: the
  // fork waits for it.
  std::atomic<bool> inside{false};
  Engine::Options polled = several;
  polled.interrupted = [&inside] {
    inside.store(true);
    return false;
  };
  Outputs during{};
  std::atomic<bool> ended{false};
  std::thread other([&] {
    during = Call(Shapes()[longShape], reference.signals[longShape], polled);
    ended.store(true);
  });
  while (!inside.load() && !ended.load()) std::this_thread::yield();
  EXPECT_TRUE(inside.load()) << "the other call never polled";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only this thread lives on here; the pool is empty and starts again.
    int code = ChannelGroups::RunningWorkers() == 0 ? 0 : 3;
    for (const Engine::Options& options : {several, one, several}) {
      for (std::size_t i = 0; i < Shapes().size(); ++i)
        if (Call(Shapes()[i], reference.signals[i], options).bits != reference.bits[i]) code = 4;
    }
    if (ChannelGroups::RunningWorkers() == 0) code = 5;
    Engine::StopWorkers();
    _exit(code);
  }
  EXPECT_EQ(ChannelGroups::RunningWorkers(), 0u) << "the parent's workers were not stopped for the fork";
  other.join();
  EXPECT_EQ(during.outcome, Engine::Outcome::Done);
  EXPECT_EQ(during.bits, reference.bits[longShape]);
  EXPECT_EQ(WaitForChild(child, std::chrono::seconds(60)), 0)
      << "3: workers in the child, 4: other bits, 5: no worker started, -1: hung, 128+: a signal";
  for (std::size_t i = 0; i < Shapes().size(); ++i)
    EXPECT_EQ(Call(Shapes()[i], reference.signals[i], several).bits, reference.bits[i]) << Shapes()[i].name;
  EXPECT_GT(ChannelGroups::RunningWorkers(), 0u);
}

// A call cancelled while its grid is built hands the grid to a thread of its
// own to release: a fork just after it, and a cancelled call in the child,
// find nothing held, and stopping the workers ends that thread too.
TEST(PoolInterrupt, ACancelledCallsGridIsReleasedBesideItAndNeitherForkNorUnloadLeavesItRunning) {
  // Threads were started and stopped once before the count, so that a
  // sanitizer's own thread, started with the first, is counted too.
  const References reference;
  ASSERT_EQ(Call(Shapes()[1], reference.signals[1], Engine::Options()).bits, reference.bits[1]);
  ChannelGroups::StopWorkers();
  const std::vector<pid_t> before = OtherThreads();
  Engine::SpectrumParameters parameters;
  parameters.modelOrder = 4;
  parameters.lastBinCenter = 0.5;
  parameters.binWidth = 0.5 / 4095;
  parameters.evaluationsPerBin = 4096;  // 16 million points, 256 MiB
  Engine::Options options;
  options.interrupted = [] { return true; };
  const std::vector<double> x = Signal(64, 2, 5);
  const Engine::SpectrumCall call(parameters, 64, 2, options);
  std::vector<double> spectrum(call.NumBins() * 2);
  const auto cancelled = [&] { return call.Compute(x.data(), spectrum.data()) == Engine::Outcome::Cancelled; };
  ASSERT_TRUE(cancelled());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = cancelled() && cancelled() ? 0 : 3;
    for (std::size_t i = 0; i < Shapes().size(); ++i)
      if (Call(Shapes()[i], reference.signals[i], Engine::Options()).bits != reference.bits[i]) code = 4;
    Engine::StopWorkers();
    _exit(code);
  }
  EXPECT_EQ(WaitForChild(child, std::chrono::seconds(60)), 0) << "3: not cancelled, 4: other bits, -1: hung";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cancelled());
  Engine::StopWorkers();
  EXPECT_EQ(OtherThreads(), before) << "a thread was left running";
  for (std::size_t i = 0; i < Shapes().size(); ++i)
    EXPECT_EQ(Call(Shapes()[i], reference.signals[i], Engine::Options()).bits, reference.bits[i]) << Shapes()[i].name;
}

#endif

}  // namespace

// A pooled call counts every trial's samples against the order, and refuses
// a count it cannot hold; one trial without gaps is the single fit.
TEST(PooledCalls, CheckTheTrialsSamplesAndGiveTheSingleFitForOneTrial) {
  const auto kindOf = [](auto make) {
    try {
      make();
    } catch (const Engine::Error& error) {
      return std::optional<Engine::ErrorKind>(error.Kind());
    }
    return std::optional<Engine::ErrorKind>();
  };
  Engine::SpectrumParameters parameters;
  parameters.modelOrder = 4;
  parameters.lastBinCenter = 0.5;
  parameters.binWidth = 0.1;
  parameters.evaluationsPerBin = 1;
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_EQ(kindOf([] { Engine::FitCall(4, 0, 2, 3, Engine::Pooling{3}); }), std::nullopt);
  EXPECT_EQ(kindOf([] { Engine::FitCall(4, 0, 2, 3, Engine::Pooling{2}); }), Engine::ErrorKind::SignalLength);
  EXPECT_EQ(kindOf([] { Engine::FitCall(0, 0, 5, 3, Engine::Pooling{0}); }), Engine::ErrorKind::SignalLength);
  EXPECT_EQ(kindOf([&] { Engine::FitCall(1, 0, huge, 1, Engine::Pooling{3}); }), Engine::ErrorKind::Parameters);
  EXPECT_EQ(kindOf([&] { Engine::SpectrumCall(parameters, 2, 3, Engine::Pooling{3}); }), std::nullopt);
  EXPECT_EQ(kindOf([&] { Engine::SpectrumCall(parameters, 2, 3, Engine::Pooling{2}); }),
            Engine::ErrorKind::SignalLength);
  EXPECT_EQ(kindOf([&] { Engine::SpectrumCall(parameters, huge, 1, Engine::Pooling{3}); }),
            Engine::ErrorKind::Parameters);

  std::mt19937 generator(26);
  std::normal_distribution<double> normal;
  // Work enough for the 4 threads to take part.
  const std::size_t samples = 6000, channels = 37;
  std::vector<double> signal(samples * channels);
  for (double& v : signal) v = normal(generator);
  parameters.modelOrder = 12;
  parameters.detrend = 2;
  for (unsigned threads : {1u, 4u}) {
    Engine::Options options;
    options.threads = threads;
    const Engine::SpectrumCall single(parameters, samples, channels, options);
    const Engine::SpectrumCall pooled(parameters, samples, channels, Engine::Pooling{1}, options);
    std::vector<double> a(single.NumBins() * channels), b(a.size());
    single.Compute(signal.data(), a.data());
    pooled.Compute(signal.data(), b.data());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << threads << " threads";
  }
}

// A channel's gaps cut its trials into segments just as trial boundaries
// do: a channel with gaps, fitted in its group's lanes beside whole channels
// (and an all-NaN one), has the bits of the pooled fit of its segments given
// as whole trials, which no gap touches. On every path, thread count and
// detrending: a gap in the middle of each trial, two (segments shorter than
// the order), gaps at each trial's start and end, a gap longer than the
// order, segments of one sample, and a trial all gap.
TEST(PooledCalls, AChannelWithGapsAmongWholeOnesIsThePooledFitOfItsSegments) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Layout {
    const char* name;
    std::size_t samples, trials;
    int order;
    std::vector<std::size_t> gaps;  // in every trial; all of trial 1 where empty
    std::size_t segment;            // the length of each segment
  } layouts[] = {
      {"a gap in the middle", 81, 4, 10, {40}, 40},
      {"segments shorter than the order", 20, 4, 10, {6, 13}, 6},
      {"gaps at the start and the end", 50, 3, 8, {0, 49}, 48},
      {"a gap longer than the order", 95, 3, 12, {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
                                                   45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60,
                                                   61, 62, 63, 64},
       30},
      {"segments of one sample", 3, 5, 4, {1}, 1},
      {"a trial all gap", 60, 4, 10, {}, 60},
  };
  const std::size_t channels = 11, gapped = 9;
  std::mt19937 generator(2026);
  std::normal_distribution<double> normal;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::size_t n = layout.samples, trials = layout.trials;
    std::vector<double> signal(n * channels * trials);
    for (double& v : signal) v = normal(generator) + 0.5;
    const auto at = [&](std::size_t c, std::size_t t, std::size_t i) -> double& {
      return signal[(t * channels + c) * n + i];
    };
    // The segments of channel `gapped` (lane 1 of its group of 8, among
    // fewer lanes elsewhere), one after another, as trials.
    std::vector<double> segments;
    for (std::size_t t = 0; t < trials; ++t) {
      if (layout.gaps.empty() && t == 1) {
        for (std::size_t i = 0; i < n; ++i) at(gapped, t, i) = nan;
        continue;
      }
      for (std::size_t i : layout.gaps) at(gapped, t, i) = nan;
      for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(at(gapped, t, i))) segments.push_back(at(gapped, t, i));
    }
    const std::size_t pieces = segments.size() / layout.segment;
    ASSERT_EQ(pieces * layout.segment, segments.size());
    for (std::size_t t = 0; t < trials; ++t)
      for (std::size_t i = 0; i < n; ++i) at(5, t, i) = nan;
    const std::size_t values = static_cast<std::size_t>(layout.order) + 1;
    const auto fit = [&](const Engine::FitCall& call, const double* x, std::size_t count) {
      std::vector<double> filter(count * values), reflections(count * (values - 1)), stages(count * values),
          final(count), unitFree(count * values);
      call.Fit(x, {{filter.data(), values, 1},
                   {reflections.data(), values - 1, 1},
                   {stages.data(), values, 1},
                   {final.data(), 1, 1},
                   {unitFree.data(), values, 1}});
      return std::vector<std::vector<double>>{filter, reflections, stages, final, unitFree};
    };
    for (const char* path : {"scalar", "sse2", "avx2", "avx512", "neon"})
      for (unsigned threads : {1u, 3u})
        for (int detrend : {0, 1, 2}) {
          SCOPED_TRACE(std::string(path) + ", " + std::to_string(threads) + " threads, detrend " +
                       std::to_string(detrend));
          Engine::Options options;
          options.path = path;
          options.threads = threads;
          std::optional<Engine::FitCall> group, whole;
          try {
            group.emplace(layout.order, detrend, n, channels, Engine::Pooling{trials}, options);
            whole.emplace(layout.order, detrend, layout.segment, 1, Engine::Pooling{pieces}, options);
          } catch (const Engine::Error& error) {
            ASSERT_EQ(error.Kind(), Engine::ErrorKind::Settings);
            continue;  // a path this CPU lacks
          }
          const auto together = fit(*group, signal.data(), channels);
          const auto apart = fit(*whole, segments.data(), 1);
          for (std::size_t part = 0; part < together.size(); ++part) {
            const std::size_t width = apart[part].size();
            EXPECT_EQ(std::memcmp(together[part].data() + gapped * width, apart[part].data(), width * sizeof(double)),
                      0)
                << "output " << part;
          }
          // The all-NaN channel beside them: NaN throughout.
          EXPECT_TRUE(std::isnan(together[3][5]));
        }
  }
}
