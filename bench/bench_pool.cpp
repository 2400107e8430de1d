// The worker pool as a caller meets it: whole calls through the engine's
// interface, the variants of one workload taken in turn within every round
// (interleaved), so that a machine whose speed drifts over seconds moves them
// all alike. Each line gives a variant's median and range in milliseconds and
// its ratio to the first variant, taken round by round (median and range).
//
// Variants: one thread; every core, back to back (the third of three calls
// in a row); every core, the first call after a pause; an explicit count of
// every core; and, for the few long channels, every path with as many threads
// as it has groups (what the pool would do with that lane count).
//
// In the same rounds, the machine's own bounds on the same thread counts
// (every core, and at most 8): threads of the benchmark's own, started
// together, each running a loop as long as the call on every core, the
// figure being t times one thread's time over the time to the last thread's
// end (the speed-up of work split evenly over t threads):
//   compute   independent multiplies and adds, 12 chains of packs per thread;
//   latency   one dependent chain of adds per thread;
//   stream    a read of 8 MiB per thread, beyond a core's L2.
// And the machine's own cost of a pause, after it over back to back: on the
// calling thread the compute loop, a read of 256 KiB that stays in L2
// between runs back to back, and a read of the workload's own signal, which
// the call reads first; on every core, threads that were asleep on a
// condition variable, against threads already running, each running the
// compute loop, and each reading its share of the signal.
//
// The threshold sweep (workload "threshold"): where threads start to pay.
// Shapes on either side of the rule's bound: single records (4 to 256
// channels of 256 to 4096 samples at orders 4, 16 and 64, and the
// walkthrough's per-trial records of 4 and of 40 trials) and pooled calls,
// with the walkthrough's spectrum (1 to 40 Hz in bins of 1 Hz, 4 evaluations
// per bin, at 256 Hz, linear detrending). Every round starts the pool's
// workers for every core (one call of 32 groups on all of them), as any call
// that took every core leaves them, then times each contender in turn, each
// over at least 20 ms of calls back to back after one untimed call:
//   1          one thread;
//   rule T     at most T threads, as the engine decides (the decision
//              printed: workers + the caller, lanes);
//   forced T   the same call's groups on min(T, groups) threads whatever its
//              work, through the engine's decision hook (the caller taking
//              groups beside the workers where the rule would have it do so);
//   fresh 2    forced 2 with the pool stopped first, so that it holds only
//              the one worker the call wakes (last in the round): against
//              forced 2, the cost of the workers the call leaves asleep
//              (while they shared one signal, each woke with every call).
// Each shape: its work in the rule's units (channels x (order + 1) x
// (samples + evaluation points)) and one thread's median, then per count
// the medians of the rounds' speed-ups over one thread, with their ranges.
//
// usage: bench_pool [rounds, default 15] [workload, e.g. L12, or "all"]
//                   [pause in ms, default 100]
//        bench_pool [rounds] threshold [thread counts, default 2,4,8,every core]
#include "ChannelGroups.h"
#include "Engine.h"
#include "Schedule.h"
#include "SimdPath.h"
#include "Timing.h"
#include "WorkloadParameters.h"
#include "Workloads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using BenchWorkloads::Signal;
using BenchWorkloads::Workload;
using BenchWorkloads::cWorkloads;

struct Variant {
  std::string name;
  Engine::Options options;
  int pauseMs;     // sleep before the timed call
  // Untimed calls of the same variant just before it, and for at least
  // 20 ms: after the machine's loops or a pause the signal is gone from the
  // caches, and a call or two does not bring the steady state back.
  int callsBefore;
};

// The machine's loops, each run by every thread of a crew on data of its own.
// Resident: passes over 256 KiB, which stays in a core's L2 from one run to
// the next unless something else ran there in between. Slice: one read of
// the thread's share of the workload's signal, as the call's groups read it.
enum class Load { Compute, Latency, Stream, Resident, Slice };
const Load cLoads[] = {Load::Compute, Load::Latency, Load::Stream, Load::Resident};
const char* const cLoadNames[] = {"compute", "latency", "stream", "resident"};

volatile double gSink;
volatile double gOne = 1.0, gTiny = 1e-300;

typedef double Pack __attribute__((vector_size(16)));

double ComputeLoop(std::size_t rounds) {
  Pack m = {gOne, gOne}, c = {gTiny, gTiny}, p[12], a[12];
  for (int j = 0; j < 12; ++j) p[j] = a[j] = m;
  for (std::size_t i = 0; i < rounds; ++i)
    for (int j = 0; j < 12; ++j) {
      p[j] = p[j] * m;
      a[j] = a[j] + c;
    }
  double sum = 0;
  for (int j = 0; j < 12; ++j) sum += p[j][0] + a[j][1];
  return sum;
}

double LatencyLoop(std::size_t adds) {
  double x = gOne;
  const double y = gTiny;
  for (std::size_t i = 0; i < adds; ++i) x = x + y;
  return x;
}

// Four named sums: an array of them stays in memory at -O2, and each add
// would wait on a store rather than on the memory read.
double StreamLoop(const double* data, std::size_t passes, std::size_t values) {
  Pack s0 = {}, s1 = {}, s2 = {}, s3 = {};
  const auto at = [data](std::size_t i) {
    Pack v;
    std::memcpy(&v, data + i, sizeof v);
    return v;
  };
  for (std::size_t pass = 0; pass < passes; ++pass)
    for (std::size_t i = 0; i + 8 <= values; i += 8) {
      s0 = s0 + at(i);
      s1 = s1 + at(i + 2);
      s2 = s2 + at(i + 4);
      s3 = s3 + at(i + 6);
    }
  return s0[0] + s1[1] + s2[0] + s3[1];
}

double StreamLoop(const std::vector<double>& data, std::size_t passes, std::size_t values) {
  return StreamLoop(data.data(), passes, values);
}

// Threads of the benchmark's own, asleep between runs so that they take no
// core from the calls.
class Crew {
 public:
  explicit Crew(unsigned threads) : mData(threads, std::vector<double>(std::size_t(1) << 20, 1.0)) {
    for (unsigned t = 0; t < threads; ++t) mThreads.emplace_back([this, t] { Loop(t); });
  }
  ~Crew() {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
    }
    mWake.notify_all();
    for (std::thread& thread : mThreads) thread.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Sizes each load to about `ms` on one thread (the stream to whole passes).
  void Size(double ms) {
    mSize[0] = 1 << 12;
    mSize[1] = 1 << 16;
    mSize[2] = 1;
    mSize[3] = 1 << 4;
    for (int load = 0; load < 4; ++load)
      for (int attempt = 0; attempt < 3; ++attempt) {
        const double took = Run(cLoads[load], 1, true);
        mSize[load] = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(mSize[load]) * ms / took));
      }
  }

  // Milliseconds from the start of `load` on `threads` threads to the end of
  // the last. Awake: the threads wait for the start running (yielding), as
  // warm workers do; otherwise they wait asleep on a condition variable,
  // through a pause of `pauseMs` first.
  double Run(Load load, unsigned threads, bool awake, int pauseMs = 0) {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mLoad = load;
      mActive = threads;
      mAwake = awake;
      mReady = 0;
      mDone = 0;
      mStarted = false;
      ++mGeneration;
    }
    mWake.notify_all();
    if (awake)
      while (mReady.load() < threads) std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const auto start = std::chrono::steady_clock::now();
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mStarted.store(true);
    }
    if (!awake) mWake.notify_all();
    std::unique_lock<std::mutex> lock(mMutex);
    mFinished.wait(lock, [&] { return mDone == threads; });
    return std::chrono::duration<double, std::milli>(mEnd - start).count();
  }

  // The signal that Load::Slice reads, shared out among the threads run.
  void SetSignal(const std::vector<double>* signal) { mSignal = signal; }

  // One thread's compute loop, or its read of data in L2, on the calling
  // thread after a pause.
  double OnCaller(Load load, int pauseMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const auto start = std::chrono::steady_clock::now();
    gSink = load == Load::Compute ? ComputeLoop(mSize[0]) : StreamLoop(mData[0], mSize[3], cResidentValues);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  double ReadSlice(unsigned t) const {
    const std::size_t values = mSignal->size(), first = values * t / mActive, end = values * (t + 1) / mActive;
    return StreamLoop(mSignal->data() + first, 1, end - first);
  }

  void Loop(unsigned t) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWake.wait(lock, [&] { return mStop || mGeneration != seen; });
      if (mStop) return;
      seen = mGeneration;
      if (t >= mActive) continue;
      const Load load = mLoad;
      const std::size_t size = mSize[static_cast<int>(load)];
      if (mAwake) {
        lock.unlock();
        ++mReady;
        while (!mStarted.load()) std::this_thread::yield();
      } else {
        mWake.wait(lock, [&] { return mStarted.load(); });
        lock.unlock();
      }
      double result = 0;
      switch (load) {
        case Load::Compute: result = ComputeLoop(size); break;
        case Load::Latency: result = LatencyLoop(size); break;
        case Load::Stream: result = StreamLoop(mData[t], size, mData[t].size()); break;
        case Load::Resident: result = StreamLoop(mData[t], size, cResidentValues); break;
        case Load::Slice: result = ReadSlice(t); break;
      }
      gSink = result;
      const auto end = std::chrono::steady_clock::now();
      lock.lock();
      if (mDone == 0 || end > mEnd) mEnd = end;
      if (++mDone == mActive) mFinished.notify_one();
    }
  }

  std::vector<std::vector<double>> mData;
  const std::vector<double>* mSignal = nullptr;
  std::vector<std::thread> mThreads;
  std::mutex mMutex;
  std::condition_variable mWake, mFinished;
  Load mLoad = Load::Compute;
  static constexpr std::size_t cResidentValues = std::size_t(1) << 15;
  std::size_t mSize[5] = {1, 1, 1, 1, 1};
  unsigned mActive = 0, mDone = 0;
  bool mAwake = false, mStop = false;
  std::atomic<unsigned> mReady{0};
  std::atomic<bool> mStarted{false};
  std::uint64_t mGeneration = 0;
  std::chrono::steady_clock::time_point mEnd;
};

const auto cWarmUp = std::chrono::milliseconds(20);

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void Report(const std::string& name, const std::vector<double>& ms, const std::vector<double>& ratio) {
  const auto range = std::minmax_element(ms.begin(), ms.end());
  const auto ratioRange = std::minmax_element(ratio.begin(), ratio.end());
  std::printf("  %-26s %9.3f ms [%8.3f %8.3f]   x%6.2f [%5.2f %5.2f]\n", name.c_str(), Median(ms), *range.first,
              *range.second, Median(ratio), *ratioRange.first, *ratioRange.second);
}

void PrintRange(const char* what, const std::vector<double>& values) {
  const auto range = std::minmax_element(values.begin(), values.end());
  std::printf("%s %.2f [%.2f %.2f]", what, Median(values), *range.first, *range.second);
}


struct SweepShape {
  std::size_t channels, samples, trials;
  int order;
};

// What a contender asks of the decision hook, and the decision it saw.
struct Forcing {
  bool forced = false;
  unsigned threads = 1;
  std::size_t channels = 0;
  double work = 0;
  Schedule::Decision seen{nullptr, 0, true, nullptr, 0};
};

// As the rule counts a call's work, and its bound for a call computed by
// the workers alone.
const double cLongCall = double(std::size_t(1) << 23);

Schedule::Decision Force(void* context, const Schedule::Decision& decision) {
  Forcing& f = *static_cast<Forcing*>(context);
  f.seen = decision;
  if (!f.forced) return decision;
  const std::size_t lanes = decision.kernel->lanes;
  const std::size_t wideChannels = decision.wide != nullptr ? decision.wideGroups * decision.wide->lanes : 0;
  const std::size_t groups = decision.wideGroups + (f.channels - wideChannels + lanes - 1) / lanes;
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(f.threads, groups));
  if (threads <= 1) return {decision.kernel, 0, true, decision.wide, decision.wideGroups};
  if (f.work < cLongCall) return {decision.kernel, threads - 1, true, decision.wide, decision.wideGroups};
  return {decision.kernel, threads, false, decision.wide, decision.wideGroups};
}

struct SweepContender {
  SweepContender(std::string n, unsigned t, bool f, bool fr) : name(std::move(n)), threads(t), forced(f), fresh(fr) {}
  std::string name;
  unsigned threads;
  bool forced, fresh;
  std::size_t calls = 0;
  Forcing forcing;
  std::vector<double> ms, speedUp;
};

int Threshold(int rounds, const std::vector<unsigned>& counts) {
  std::vector<SweepShape> shapes;
  for (std::size_t samples : {256u, 1024u, 4096u})
    for (int order : {4, 16, 64})
      for (std::size_t channels : {4u, 16u, 64u, 256u}) shapes.push_back({channels, samples, 1, order});
  shapes.push_back({16, 768, 1, 16});
  shapes.push_back({160, 768, 1, 16});
  for (const SweepShape& s : {SweepShape{4, 768, 4, 16}, SweepShape{16, 256, 10, 16}, SweepShape{32, 512, 4, 16},
                              SweepShape{64, 256, 2, 16}, SweepShape{64, 768, 4, 16}, SweepShape{64, 512, 10, 4}})
    shapes.push_back(s);
  std::printf("bench_pool threshold: %d rounds, threads:", rounds);
  for (unsigned t : counts) std::printf(" %u", t);
  std::printf(" (every core: %u)\n", ChannelGroups::AvailableCores());
  std::printf("shape (channels x samples x trials, order): work, one thread; per count: rule (workers+caller, "
              "lanes) speed-up [range], forced (threads) speed-up [range]\n");
  // A call of 32 groups on every core, to start the pool's workers.
  const unsigned cores = ChannelGroups::AvailableCores();
  Engine::SpectrumParameters growParameters;
  growParameters.modelOrder = 4;
  growParameters.lastBinCenter = 0.5;
  growParameters.binWidth = 0.1;
  Engine::Options growOptions;
  growOptions.threads = cores;
  const Engine::SpectrumCall grow(growParameters, 64, 256, growOptions);
  const std::vector<double> growSignal(64 * 256, 1.0);
  std::vector<double> growSpectrum(256 * grow.NumBins());
  Forcing growing = {true, cores, 256, 0, {nullptr, 0, true, nullptr, 0}};
  for (const SweepShape& shape : shapes) {
    Engine::SpectrumParameters parameters;
    parameters.modelOrder = shape.order;
    parameters.firstBinCenter = 1.0 / 256;
    parameters.lastBinCenter = 40.0 / 256;
    parameters.binWidth = 1.0 / 256;
    parameters.evaluationsPerBin = 4;
    parameters.detrend = 2;
    parameters.samplingRate = 1;
    const double work = static_cast<double>(shape.channels) * (shape.order + 1.0) *
                        static_cast<double>(shape.samples * shape.trials + 160);
    std::vector<SweepContender> contenders;
    contenders.push_back({"1", 1, false, false});
    for (unsigned t : counts) {
      contenders.push_back({"rule " + std::to_string(t), t, false, false});
      contenders.push_back({"forced " + std::to_string(t), t, true, false});
    }
    // Last in its round: it leaves the pool with one worker.
    if (std::find(counts.begin(), counts.end(), 2u) != counts.end()) contenders.push_back({"fresh 2", 2, true, true});
    std::vector<Engine::SpectrumCall> calls;
    for (SweepContender& c : contenders) {
      Engine::Options options;
      options.threads = c.threads;
      c.forcing = {c.forced, c.threads, shape.channels, work, {nullptr, 0, true, nullptr, 0}};
      if (shape.trials > 1)
        calls.emplace_back(parameters, shape.samples, shape.channels, Engine::Pooling{shape.trials}, options);
      else
        calls.emplace_back(parameters, shape.samples, shape.channels, options);
    }
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise;
    std::vector<double> x(shape.channels * shape.samples * shape.trials);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.3 * static_cast<double>(i % shape.samples)) + noise(rng);
    std::vector<double> reference(shape.channels * calls[0].NumBins()), spectrum(reference.size());
    calls[0].Compute(x.data(), reference.data());
    for (int r = 0; r < rounds; ++r) {
      // Every round starts with a worker for each core but the caller's, as
      // after any call that took every core: the others sleep through the
      // calls that take fewer.
      ChannelGroups::OverrideDecisionForTests(&Force, &growing);
      grow.Compute(growSignal.data(), growSpectrum.data());
      ChannelGroups::OverrideDecisionForTests(nullptr);
      std::vector<double> now(contenders.size());
      for (std::size_t i = 0; i < contenders.size(); ++i) {
        SweepContender& c = contenders[i];
        if (c.fresh) ChannelGroups::StopWorkers();
        ChannelGroups::OverrideDecisionForTests(&Force, &c.forcing);
        calls[i].Compute(x.data(), spectrum.data());
        now[i] = BenchTiming::PerCall<std::milli>([&] { calls[i].Compute(x.data(), spectrum.data()); }, c.calls,
                                                   std::chrono::milliseconds(20));
        ChannelGroups::OverrideDecisionForTests(nullptr);
        // Threads never change bits: a time of other bits means nothing.
        if (std::memcmp(reference.data(), spectrum.data(), spectrum.size() * sizeof(double)) != 0) {
          std::fprintf(stderr, "%s differs from one thread\n", c.name.c_str());
          return 1;
        }
      }
      for (std::size_t i = 0; i < contenders.size(); ++i) {
        contenders[i].ms.push_back(now[i]);
        contenders[i].speedUp.push_back(now[0] / now[i]);
      }
    }
    std::printf("%4zu x %4zu x %3zu, order %2d: work %9.0f, one thread %8.4f ms [%.4f %.4f]\n", shape.channels,
                shape.samples, shape.trials, shape.order, work, Median(contenders[0].ms),
                *std::min_element(contenders[0].ms.begin(), contenders[0].ms.end()),
                *std::max_element(contenders[0].ms.begin(), contenders[0].ms.end()));
    for (std::size_t i = 1; i < contenders.size(); ++i) {
      const SweepContender& c = contenders[i];
      const Schedule::Decision& d = c.forcing.seen;
      const auto range = std::minmax_element(c.speedUp.begin(), c.speedUp.end());
      std::printf("    %-9s %8.4f ms  x%5.2f [%5.2f %5.2f]", c.name.c_str(), Median(c.ms), Median(c.speedUp),
                  *range.first, *range.second);
      if (!c.forced)
        std::printf("   rule: %u%s, %zu lanes%s", d.workers, d.callerTakesPart ? "+caller" : "", d.kernel->lanes,
                    d.wide != nullptr ? " (mixed)" : "");
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const char* only = argc > 2 ? argv[2] : "all";
  const int pauseMs = argc > 3 ? std::atoi(argv[3]) : 100;
  // As the engine counts every core: those this process may run on.
  const unsigned cores = ChannelGroups::AvailableCores();
  if (std::strcmp(only, "threshold") == 0) {
    std::vector<unsigned> counts;
    const std::string list = argc > 3 ? argv[3] : "2,4,8," + std::to_string(cores);
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      const unsigned count = static_cast<unsigned>(std::atoi(list.substr(at, comma - at).c_str()));
      if (count > 1 && std::find(counts.begin(), counts.end(), count) == counts.end()) counts.push_back(count);
      at = comma + 1;
    }
    return Threshold(rounds, counts);
  }

  // The machine's bounds: on one thread, at most 8, every core.
  std::vector<unsigned> machineThreads = {1, std::min(cores, 8u), cores};
  machineThreads.erase(std::unique(machineThreads.begin(), machineThreads.end()), machineThreads.end());
  Crew crew(cores);

  for (const Workload& w : cWorkloads) {
    if (std::strcmp(only, "all") != 0 && std::strcmp(only, w.name) != 0) continue;
    const std::vector<double> x = Signal(w);
    const Engine::SpectrumParameters parameters = BenchWorkloads::Parameters(w);

    std::vector<Variant> variants;
    auto add = [&](const std::string& name, unsigned threads, const char* path, int pause, int before) {
      Variant v{name, {}, pause, before};
      v.options.threads = threads;
      if (path != nullptr) v.options.path = path;
      variants.push_back(v);
    };
    add("one thread", 1, nullptr, 0, 2);
    add("all cores, back to back", 0, nullptr, 0, 2);
    add("all cores, after " + std::to_string(pauseMs) + " ms", 0, nullptr, pauseMs, 0);
    add("one thread, after " + std::to_string(pauseMs) + " ms", 1, nullptr, pauseMs, 0);
    add("explicit " + std::to_string(cores), cores, nullptr, 0, 2);
    add("explicit 2", 2, nullptr, 0, 2);
    if (std::strcmp(w.name, "L12") == 0) {
      for (SimdPath path : {SimdPath::Avx512, SimdPath::Avx2, SimdPath::Sse2, SimdPath::Scalar}) {
        if (!Supported(path)) continue;
        const std::size_t lanes = LanesOf(path);
        const unsigned groups = static_cast<unsigned>((w.channels + lanes - 1) / lanes);
        add(std::string(Name(path)) + " on one thread", 1, Name(path), 0, 2);
        add(std::string(Name(path)) + " on " + std::to_string(groups) + " threads", groups, Name(path), 0, 2);
      }
    }

    std::vector<std::vector<double>> ms(variants.size()), ratio(variants.size());
    std::vector<double> spectrum(w.channels * static_cast<std::size_t>(w.bins));
    // The machine's loops as long as the call on every core, so that
    // starting and waking threads weigh in them as in the call.
    {
      const Engine::SpectrumCall call(parameters, w.samples, w.channels, variants[1].options);
      std::vector<double> took;
      for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call.Compute(x.data(), spectrum.data());
        took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      crew.Size(std::min(5.0, std::max(0.05, Median(took))));
    }
    // The machine's figures, round by round: speed-ups by load and thread
    // count, and the pause's cost on one thread and on every core.
    std::vector<std::vector<std::vector<double>>> speedUp(3, std::vector<std::vector<double>>(machineThreads.size()));
    std::vector<double> pausedCaller, pausedResident, pausedSignal, pausedSlices, pausedCrew;
    std::vector<double> slicesExtra;  // milliseconds
    // The signal's read, as a pass of the stream loop on the calling thread.
    const auto readSignal = [&x](int pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      const auto start = std::chrono::steady_clock::now();
      gSink = StreamLoop(x, 1, x.size());
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> reference;
    for (int r = 0; r < rounds; ++r) {
      std::vector<double> thisRound(variants.size());
      for (std::size_t v = 0; v < variants.size(); ++v) {
        const Engine::SpectrumCall call(parameters, w.samples, w.channels, variants[v].options);
        if (variants[v].callsBefore > 0) {
          const auto warm = std::chrono::steady_clock::now();
          for (int i = 0; i < variants[v].callsBefore || std::chrono::steady_clock::now() - warm < cWarmUp; ++i)
            call.Compute(x.data(), spectrum.data());
        }
        if (variants[v].pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(variants[v].pauseMs));
        const auto start = std::chrono::steady_clock::now();
        call.Compute(x.data(), spectrum.data());
        const auto stop = std::chrono::steady_clock::now();
        thisRound[v] = std::chrono::duration<double, std::milli>(stop - start).count();
        // Every variant must give the same bits, or its time means nothing.
        if (reference.empty()) reference = spectrum;
        if (std::memcmp(reference.data(), spectrum.data(), spectrum.size() * sizeof(double)) != 0) {
          std::fprintf(stderr, "%s: %s differs from the first variant\n", w.name, variants[v].name.c_str());
          return 1;
        }
      }
      for (std::size_t v = 0; v < variants.size(); ++v) {
        ms[v].push_back(thisRound[v]);
        ratio[v].push_back(thisRound[0] / thisRound[v]);
      }
      for (int load = 0; load < 3; ++load) {
        const double one = crew.Run(cLoads[load], 1, true);
        for (std::size_t t = 0; t < machineThreads.size(); ++t)
          speedUp[load][t].push_back(machineThreads[t] * one / crew.Run(cLoads[load], machineThreads[t], true));
      }
      const double callerBackToBack = crew.OnCaller(Load::Compute, 0);
      pausedCaller.push_back(crew.OnCaller(Load::Compute, pauseMs) / callerBackToBack);
      crew.OnCaller(Load::Resident, 0);
      const double residentBackToBack = crew.OnCaller(Load::Resident, 0);
      pausedResident.push_back(crew.OnCaller(Load::Resident, pauseMs) / residentBackToBack);
      readSignal(0);
      const double signalBackToBack = readSignal(0);
      pausedSignal.push_back(readSignal(pauseMs) / signalBackToBack);
      crew.SetSignal(&x);
      crew.Run(Load::Slice, cores, true);
      const double sliceBackToBack = crew.Run(Load::Slice, cores, true);
      const double slicePaused = crew.Run(Load::Slice, cores, false, pauseMs);
      pausedSlices.push_back(slicePaused / sliceBackToBack);
      slicesExtra.push_back(slicePaused - sliceBackToBack);
      const double crewBackToBack = crew.Run(Load::Compute, cores, true);
      pausedCrew.push_back(crew.Run(Load::Compute, cores, false, pauseMs) / crewBackToBack);
    }
    std::printf("%s: %zu x %zu, order %d, %d bins x %d; %d rounds, speed-up over one thread\n", w.name,
                w.channels, w.samples, w.order, w.bins, w.evaluations, rounds);
    for (std::size_t v = 0; v < variants.size(); ++v) Report(variants[v].name, ms[v], ratio[v]);
    // The pause's cost, round by round against the back-to-back call, on
    // every core and on the calling thread alone.
    const auto pauseCost = [&](std::size_t paused, std::size_t backToBack, const char* what) {
      std::vector<double> cost;
      for (int r = 0; r < rounds; ++r) cost.push_back(ms[paused][r] / ms[backToBack][r]);
      const auto range = std::minmax_element(cost.begin(), cost.end());
      std::printf("  after a pause / back to back, %s: %.2f [%.2f %.2f]\n", what, Median(cost), *range.first,
                  *range.second);
    };
    pauseCost(2, 1, "all cores");
    {
      std::vector<double> extra;
      for (int r = 0; r < rounds; ++r) extra.push_back(ms[2][r] - ms[1][r]);
      PrintRange("    ms more:", extra);
      std::printf("\n");
    }
    pauseCost(3, 0, "one thread");
    std::printf("  the machine in the same rounds, speed-up of a split loop over one thread:\n");
    for (std::size_t t = 1; t < machineThreads.size(); ++t) {
      std::printf("    %2u threads:", machineThreads[t]);
      for (int load = 0; load < 3; ++load) PrintRange((std::string(" ") + cLoadNames[load]).c_str(), speedUp[load][t]);
      std::printf("\n");
    }
    std::printf("  the machine after a pause / back to back: one thread");
    PrintRange(" compute", pausedCaller);
    PrintRange(", L2 read", pausedResident);
    PrintRange((", read of the signal (" + std::to_string(x.size() * sizeof(double) >> 10) + " KiB)").c_str(),
               pausedSignal);
    PrintRange((", " + std::to_string(cores) + " threads from asleep, compute").c_str(), pausedCrew);
    PrintRange(", each reading its share of the signal", pausedSlices);
    PrintRange(" (ms more:", slicesExtra);
    std::printf(")");
    std::printf("\n");
  }
  return 0;
}
