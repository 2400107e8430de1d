// mem's whole call against the loop a C++ programmer would write, and
// against the floors the machine sets, on the shared workloads, measured side
// by side in one run: within every round each contender in turn (the
// machine's speed drifts from second to second), each timed over at least
// 20 ms of back-to-back calls after one untimed call.
//
// Contenders: the engine on one thread and on every core (its automatic
// path); the plain per-channel Burg loop (PlainBurg.h) built with the
// engine's strict floating-point flags (no fast-math, no contraction, so each
// channel's sums are serial chains as the engine's are) and built with
// -ffast-math, each on 1 thread, 8 threads and every core (OpenMP, one
// channel at a time per thread); and the engine's own kernel over one lane,
// compiled for AVX-512 (AVX2 without it), one channel at a time per OpenMP
// thread on as many threads, with the plan built per call as the engine
// builds it: what spreading few channels one per core would give, its bits
// checked against the engine's call.
//
// Floors, measured in the same rounds:
//   channel     one channel's serial sums: the sum over stages of the
//               samples the stage runs over, times the add latency (a
//               dependent chain of adds). No schedule of the channels over
//               cores beats it, whatever the lanes: the call on every core
//               can take no less;
//   arithmetic  ten multiplies and adds per channel, sample and stage at the
//               best throughput of 8-lane packs (1 to 16 chains, the best),
//               on one thread; over the cores it is this divided by them;
//   all cores   the larger of the channel floor and the arithmetic floor
//               over every core.
// And the ceiling of any speed-up over one thread, the engine's one-thread
// time over the channel floor: a call on every core takes at least the
// channel floor, so mem 1 / all can be no higher.
// What the machine itself gives as many channels at once, in the same rounds:
// threads of the bench's own (the calling thread one of them), awake between
// runs as warm workers are, started together, one per channel up to every
// core (more channels go round the threads in turn), a run ending with its
// last thread:
//   chains at once   each thread one dependent chain of adds per channel, as
//                    long as the channel floor's;
//   kernels at once  each thread the one-lane kernel on its channels, the
//                    plan built once;
//   kernel alone     the calling thread alone, the one-lane kernel on one
//                    channel.
// mem all over these says how far the pool is from what the machine gives
// the same number of simultaneous channels; these over the channel floor
// (and over the kernel alone) how far the machine itself stretches them.
// Each line: medians in milliseconds, then ratios as medians of the rounds'
// own ratios, and the ratios' ranges over the rounds. Last, the same as
// Markdown tables.
// The instruction-set path is MEM_SIMD's (unset: auto), for the engine and
// for the one-lane kernel (AVX2's when MEM_SIMD is avx2). A path MEM_SIMD
// forces never narrows its groups; a third argument "avx2" runs the engine's
// calls as the automatic path would on a CPU whose best path is AVX2 (the
// pool's schedule, narrowing included, on AVX2's kernels), beside AVX2's
// one-lane kernel.
// Beside W1 to W4 and L12 (mem_bench's W5), other shapes of 8 to 16 long
// channels (S16, S10, S14). The calling thread's share of a core while the
// engine computes on every core ("caller CPU": its CPU time over the wall
// time of the timed calls) shows whether it waits asleep.
// OpenMP's threads wait asleep (OMP_WAIT_POLICY=passive) unless the
// environment sets a policy.
// usage: bench_peers [rounds, default 7] [workload or "all"] [avx2]
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "ChannelGroups.h"
#include "Engine.h"
#include "OneLaneKernel.h"
#include "PlainBurgApi.h"
#include "SimdPath.h"
#include "Throughput.h"
#include "Timing.h"
#include "WorkloadParameters.h"
#include "Workloads.h"

namespace {

using BenchWorkloads::Signal;
using BenchWorkloads::Workload;
using BenchWorkloads::cWorkloads;
using BenchTiming::AddLatency;
using BenchTiming::Median;

// Milliseconds per call of f, over at least 20 ms after one untimed call;
// `calls` is found on the first use and kept.
double PerCall(const std::function<void()>& f, std::size_t& calls) {
  f();
  return BenchTiming::PerCall<std::milli>(f, calls, std::chrono::milliseconds(20));
}

// Milliseconds of CPU time the calling thread has used.
double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Few long channels besides the shared workloads.
constexpr Workload cLongShapes[] = {
    {"S16", 50000, 16, 64, 0.001, 0.001, 500, 2},
    {"S10", 30000, 10, 40, 0.005, 0.005, 100, 2},
    {"S14", 20000, 14, 100, 0.005, 0.005, 100, 2},
};

// One dependent chain of adds, as the channel's serial sums are.
double AddChain(std::size_t adds) {
  double x = BenchTiming::gLatencyOne;
  const double y = BenchTiming::gLatencyTiny;
  for (std::size_t i = 0; i < adds; ++i) x = x + y;
  return x;
}

// Threads of the bench's own and the calling thread, running a job each at
// the same moment. Between Begin and End the threads wait for the next run
// awake (yielding), as the engine's warm workers do; outside, asleep, so
// that they take no core from the other contenders.
class Crew {
 public:
  explicit Crew(unsigned threads) {
    for (unsigned t = 1; t < threads; ++t) mThreads.emplace_back([this, t] { Loop(t); });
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

  // Threads 0 to threads - 1 take part in the runs until End; thread 0 is
  // the calling thread.
  void Begin(unsigned threads, std::function<void(unsigned)> job) {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mJob = std::move(job);
      mActive = threads;
      mBase = mRun.load();
      mLeave = false;
      mLeft = 0;
      ++mGeneration;
    }
    mWake.notify_all();
  }
  // job(t) on every thread at once; returns when the last has ended.
  void Run() {
    mDone = 0;
    ++mRun;
    mJob(0);
    while (mDone.load() + 1 < mActive) std::this_thread::yield();
  }
  void End() {
    mLeave = true;
    while (mLeft.load() + 1 < mActive) std::this_thread::yield();
  }

 private:
  void Loop(unsigned t) {
    std::uint64_t seen = 0;
    for (;;) {
      std::uint64_t run;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mWake.wait(lock, [&] { return mStop || mGeneration != seen; });
        if (mStop) return;
        seen = mGeneration;
        if (t >= mActive) continue;
        run = mBase;
      }
      for (;;) {
        std::uint64_t now;
        while ((now = mRun.load()) == run && !mLeave.load()) std::this_thread::yield();
        if (now == run) break;
        run = now;
        mJob(t);
        ++mDone;
      }
      ++mLeft;
    }
  }

  std::vector<std::thread> mThreads;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::function<void(unsigned)> mJob;
  unsigned mActive = 1;
  std::uint64_t mGeneration = 0, mBase = 0;
  bool mStop = false;
  std::atomic<std::uint64_t> mRun{0};
  std::atomic<unsigned> mDone{0}, mLeft{0};
  std::atomic<bool> mLeave{false};
};

struct Contender {
  Contender(std::string n, std::function<void(const double*, double*)> f) : name(std::move(n)), run(std::move(f)) {}
  std::string name;
  std::function<void(const double*, double*)> run;
  std::function<void()> before, after;  // around each round's timed calls
  std::size_t calls = 0;
  std::vector<double> ms;
  // Calls timed one by one after each round's timed calls: a mean over
  // 20 ms does not say whether every call is slower or a few much slower.
  bool single = false;
  std::vector<double> singleMs;
};

// Calls timed one by one, each round.
constexpr int cSingleCalls = 20;

// The least, the quantiles and the most of calls timed one by one.
std::string Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&v](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
  char text[128];
  std::snprintf(text, sizeof text, "least %.3f, p10 %.3f, p50 %.3f, p90 %.3f, most %.3f ms", v.front(), at(0.1),
                at(0.5), at(0.9), v.back());
  return text;
}

// A ratio's rounds, summed up as median [least, most].
struct Ratio {
  const char* name;
  std::vector<double> rounds;
};

std::string Summary(const std::vector<double>& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

// The time in UTC and the load average, for the record of a run.
void Stamp(const char* what) {
  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  if (gmtime_r(&now, &utc) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
  std::printf("%s %s, load average %.2f %.2f %.2f\n", what, when, load[0], load[1], load[2]);
}

struct Row {
  std::string workload;
  std::vector<double> ms;  // per contender, medians
  std::vector<std::string> machine;  // the machine's ratios, summed up
  double memOverAll, channelFloor, arithmeticFloor, allFloor, allOverFloor, ceiling, oneOverArithmetic,
      strict8OverAll, strictAllOverAll, callerCpu, difference;
};

}  // namespace

int main(int argc, char** argv) {
  // OpenMP's threads spin at their barriers by default, and on a shared
  // machine a team of every core then waits, spinning, for a thread another
  // process has taken the core from (12 ms per W2 call, against 0.5 ms with
  // the waiting threads asleep). The runtime reads the policy as it loads, so
  // the program starts itself again with it, unless one is given.
  if (std::getenv("OMP_WAIT_POLICY") == nullptr) {
    setenv("OMP_WAIT_POLICY", "passive", 1);
    execv("/proc/self/exe", argv);
    std::perror("bench_peers: execv");
    return 2;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string only = argc > 2 ? argv[2] : "all";
  const bool automaticAvx2 = argc > 3 && std::string(argv[3]) == "avx2";
  const PathKernel* avx2Kernel = KernelFor(SimdPath::Avx2);
  if (automaticAvx2 && avx2Kernel == nullptr) {
    std::fprintf(stderr, "bench_peers: this CPU or build has no AVX2 path\n");
    return 2;
  }
  if (rounds < 1) {
    std::fprintf(stderr, "bench_peers: rounds must be at least 1\n");
    return 2;
  }
  // The cores this process may run on, as the engine counts them for every
  // core: under taskset the loops' teams are no larger than the engine's.
  const int cores = static_cast<int>(ChannelGroups::AvailableCores());
  const char* simd = std::getenv("MEM_SIMD");
  std::string path = automaticAvx2 ? "avx2" : simd != nullptr && *simd != 0 ? simd : "auto";
  for (char& ch : path) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const bool oneLane = OneLaneSupported();
  const bool avx512 = OneLaneAvx512Supported() && path != "avx2";
  std::printf("%d cores; %s %s (one-lane kernel: %s); median of %d interleaved rounds; ms\n", cores,
              automaticAvx2 ? "the automatic schedule on" : "MEM_SIMD", path.c_str(), !oneLane ? "none" : avx512 ? "AVX-512" : "AVX2", rounds);
  Stamp("start");
  Crew crew(static_cast<unsigned>(cores));
  std::vector<std::unique_ptr<OneLaneWorker>> workers;
  if (oneLane)
    for (int t = 0; t < cores; ++t) workers.push_back(std::make_unique<OneLaneWorker>(avx512));
  std::vector<double> sinks(static_cast<std::size_t>(cores) * 8);  // a cache line each
  std::vector<const char*> machineNames;
  std::vector<Row> rows;
  std::vector<std::string> names;
  std::vector<Workload> workloads(std::begin(cWorkloads), std::end(cWorkloads));
  workloads.insert(workloads.end(), std::begin(cLongShapes), std::end(cLongShapes));
  for (const Workload& w : workloads) {
    if (only != "all" && only != w.name) continue;
    const std::vector<double> x = Signal(w);
    const std::size_t outputs = w.channels * static_cast<std::size_t>(w.bins);
    std::vector<double> spectrum(outputs), reference(outputs);
    const Engine::SpectrumParameters parameters = BenchWorkloads::Parameters(w);
    Engine::Options one, every;
    one.threads = 1;
    every.threads = 0;
    const Engine::SpectrumCall oneCall(parameters, w.samples, w.channels, one);
    const Engine::SpectrumCall everyCall(parameters, w.samples, w.channels, every);
    std::vector<Contender> contenders;
    // As the engine's call runs its plan and groups, on AVX2's kernels.
    const auto onAvx2 = [&w, avx2Kernel](unsigned threads) {
      return [&w, avx2Kernel, threads](const double* s, double* o) {
        const Batch::Plan plan(w.samples, w.order, 0, w.first, w.step, w.bins, w.evaluations, std::function<bool()>(),
                               Batch::Plan::Powers::Later);
        ChannelGroups::Compute(plan, s, w.channels, Batch::GroupOutput(Batch::SpectrumOutput(o)), *avx2Kernel, true,
                               ChannelGroups::Threads{threads}, ChannelGroups::InterruptPoll());
      };
    };
    if (automaticAvx2) {
      contenders.push_back({"mem 1", onAvx2(1)});
      contenders.push_back({"mem all", onAvx2(static_cast<unsigned>(cores))});
    } else {
      contenders.push_back({"mem 1", [&](const double* s, double* o) { oneCall.Compute(s, o); }});
      contenders.push_back({"mem all", [&](const double* s, double* o) { everyCall.Compute(s, o); }});
    }
    for (int fast = 0; fast < 2; ++fast)
      for (int threads : {1, 8, cores})
        contenders.push_back({std::string(fast ? "fast " : "strict ") + (threads == cores ? std::string("all")
                                                                                           : std::to_string(threads)),
                              [&w, fast, threads](const double* s, double* o) {
                                (fast ? PlainBurgFast : PlainBurgStrict)(s, w.samples, w.channels, w.order,
                                                                         w.first, w.step, w.bins, w.evaluations,
                                                                         o, threads);
                              }});
    if (oneLane)
      for (int threads : {1, 8, cores})
        contenders.push_back({std::string("1-lane ") + (threads == cores ? std::string("all") : std::to_string(threads)),
                              [&w, threads, avx512](const double* s, double* o) {
                                const Batch::Plan plan(w.samples, w.order, 0, w.first, w.step, w.bins, w.evaluations);
                                OneLaneChannels(plan, s, w.channels, o, threads, avx512);
                              }});
    double stageSamples = 0;
    for (int s = 1; s <= w.order; ++s) stageSamples += static_cast<double>(w.samples - static_cast<std::size_t>(s));
    // The machine's own: one thread per channel up to every core.
    const unsigned atOnce = static_cast<unsigned>(std::min<std::size_t>(w.channels, static_cast<std::size_t>(cores)));
    const double turns = std::ceil(static_cast<double>(w.channels) / atOnce);  // channels per thread, at most
    const Batch::Plan crewPlan(w.samples, w.order, 0, w.first, w.step, w.bins, w.evaluations);
    std::vector<double> crewSpectrum(outputs);
    const std::size_t adds = static_cast<std::size_t>(stageSamples);
    const auto crewContender = [&](const char* name, unsigned threads, std::function<void(unsigned)> job) {
      Contender c(name, [&crew](const double*, double*) { crew.Run(); });
      c.before = [&crew, threads, job] { crew.Begin(threads, job); };
      c.after = [&crew] { crew.End(); };
      contenders.push_back(std::move(c));
    };
    const std::size_t chainsAt = contenders.size();
    crewContender("chains at once", atOnce, [&w, atOnce, adds, &sinks](unsigned t) {
      double sum = 0;
      for (std::size_t c = t; c < w.channels; c += atOnce) sum += AddChain(adds);
      sinks[t * 8] = sum;
    });
    std::size_t kernelsAt = 0, aloneAt = 0;
    if (oneLane) {
      kernelsAt = contenders.size();
      crewContender("kernels at once", atOnce, [&, atOnce](unsigned t) {
        for (std::size_t c = t; c < w.channels; c += atOnce)
          workers[t]->Compute(crewPlan, x.data() + c * w.samples, crewSpectrum.data() + c * w.bins);
      });
      aloneAt = contenders.size();
      crewContender("kernel alone", 1, [&](unsigned) { workers[0]->Compute(crewPlan, x.data(), crewSpectrum.data()); });
    }
    contenders[1].single = true;
    if (oneLane) contenders[kernelsAt].single = true;
    names.clear();
    for (const Contender& c : contenders) names.push_back(c.name);
    std::vector<double> channelFloor, arithmeticFloor, allFloor, memOverAll, allOverFloor, ceiling,
        oneOverArithmetic, strict8OverAll, strictAllOverAll, callerCpu;
    // mem against what the machine gives as many channels at once, and how
    // far the machine stretches them.
    std::vector<Ratio> machine = {{"mem 1 / all", {}},
                                  {"mem all / channel floor", {}},
                                  {"mem all / kernels at once", {}},
                                  {"mem all / chains at once", {}},
                                  {"chains at once / (channel floor x turns)", {}},
                                  {"kernels at once / (kernel alone x turns)", {}},
                                  {"kernel alone / channel floor", {}},
                                  {"mem 1 / kernels at once", {}},
                                  {"mem 1 / chains at once", {}},
                                  {"mem all / 1-lane all", {}}};
    if (!oneLane) machine.resize(5);
    machineNames.clear();
    for (const Ratio& m : machine) machineNames.push_back(m.name);
    const double work = static_cast<double>(w.channels) * static_cast<double>(w.samples) * w.order;
    for (int r = 0; r < rounds; ++r) {
      for (Contender& c : contenders) {
        // Longer than the engine's workers stay awake after a call, so that
        // no contender's threads take cores from the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (c.before) c.before();
        const double cpu = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        c.ms.push_back(PerCall([&] { c.run(x.data(), spectrum.data()); }, c.calls));
        for (int i = 0; c.single && i < cSingleCalls; ++i) {
          const auto begin = std::chrono::steady_clock::now();
          c.run(x.data(), spectrum.data());
          c.singleMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
        if (&c == &contenders[1])
          callerCpu.push_back((ThreadCpuMs() - cpu) /
                              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (c.after) c.after();
      }
      const double latency = AddLatency(std::size_t(1) << 24);
      double times[BenchThroughput::cMaxChains];
      BenchThroughput::OpTimes(avx512 ? 8 : 4, std::size_t(1) << 23, times);
      const double op = *std::min_element(times, times + BenchThroughput::cMaxChains);
      const double channel = stageSamples * latency * 1e-6;
      const double arithmetic = work * 10.0 * op / (avx512 ? 8.0 : 4.0) * 1e-6;
      const double all = std::max(channel, arithmetic / cores);
      const auto last = [&](int i) { return contenders[static_cast<std::size_t>(i)].ms.back(); };
      channelFloor.push_back(channel);
      arithmeticFloor.push_back(arithmetic);
      allFloor.push_back(all);
      memOverAll.push_back(last(0) / last(1));
      allOverFloor.push_back(last(1) / all);
      ceiling.push_back(last(0) / channel);
      oneOverArithmetic.push_back(last(0) / arithmetic);
      strict8OverAll.push_back(last(3) / last(1));
      strictAllOverAll.push_back(last(4) / last(1));
      const double chains = last(static_cast<int>(chainsAt));
      machine[0].rounds.push_back(last(0) / last(1));
      machine[1].rounds.push_back(last(1) / channel);
      machine[3].rounds.push_back(last(1) / chains);
      machine[4].rounds.push_back(chains / (channel * turns));
      machine[2].rounds.push_back(0);
      if (oneLane) {
        const double kernels = last(static_cast<int>(kernelsAt)), alone = last(static_cast<int>(aloneAt));
        machine[2].rounds.back() = last(1) / kernels;
        machine[5].rounds.push_back(kernels / (alone * turns));
        machine[6].rounds.push_back(alone / channel);
        machine[7].rounds.push_back(last(0) / kernels);
        machine[8].rounds.push_back(last(0) / chains);
        machine[9].rounds.push_back(last(1) / last(static_cast<int>(chainsAt) - 1));
      }
    }
    // Every channel the crew's kernels computed is mem's, bit for bit.
    bool crewSameBits = true;
    contenders[0].run(x.data(), spectrum.data());
    PlainBurgStrict(x.data(), w.samples, w.channels, w.order, w.first, w.step, w.bins, w.evaluations,
                    reference.data(), 1);
    bool sameBits = true;
    if (oneLane) {
      std::vector<double> lane(outputs);
      OneLaneChannels(Batch::Plan(w.samples, w.order, 0, w.first, w.step, w.bins, w.evaluations), x.data(),
                      w.channels, lane.data(), cores, avx512);
      sameBits = std::memcmp(lane.data(), spectrum.data(), outputs * sizeof(double)) == 0;
      crewSameBits = std::memcmp(crewSpectrum.data(), spectrum.data(), outputs * sizeof(double)) == 0;
    }
    double difference = 0;
    for (std::size_t i = 0; i < outputs; ++i)
      difference = std::max(difference, std::fabs(spectrum[i] - reference[i]) / std::fabs(reference[i]));
    Row row;
    row.workload = w.name;
    for (const Contender& c : contenders) row.ms.push_back(Median(c.ms));
    row.memOverAll = Median(memOverAll);
    row.channelFloor = Median(channelFloor);
    row.arithmeticFloor = Median(arithmeticFloor);
    row.allFloor = Median(allFloor);
    row.allOverFloor = Median(allOverFloor);
    row.ceiling = Median(ceiling);
    row.oneOverArithmetic = Median(oneOverArithmetic);
    row.strict8OverAll = Median(strict8OverAll);
    row.strictAllOverAll = Median(strictAllOverAll);
    row.callerCpu = Median(callerCpu);
    row.difference = difference;
    for (const Ratio& m : machine) row.machine.push_back(Summary(m.rounds));
    std::printf("%s (%zu x %zu, order %d):", w.name, w.channels, w.samples, w.order);
    for (std::size_t i = 0; i < contenders.size(); ++i) std::printf(" %s %.3f;", names[i].c_str(), row.ms[i]);
    std::printf("\n    mem 1 / all %.2f; floors: channel %.3f, arithmetic %.3f (1 thread), all cores %.3f; "
                "mem all / floor %.2f; ceiling (mem 1 / channel floor) %.2f; mem 1 / arithmetic %.2f; strict 8 / "
                "mem all %.2f; strict all / mem all %.2f; caller CPU (mem all) %.2f; largest relative difference "
                "%.1e; 1-lane kernel %s\n",
                row.memOverAll, row.channelFloor, row.arithmeticFloor, row.allFloor, row.allOverFloor, row.ceiling,
                row.oneOverArithmetic, row.strict8OverAll, row.strictAllOverAll, row.callerCpu, row.difference,
                oneLane ? (sameBits ? "bit for bit mem's" : "DIFFERS from mem") : "not built");
    // The rounds' ranges of the ratios the medians above summarise.
    const auto range = [](const std::vector<double>& v) {
      return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    const auto print = [&range](const char* name, const std::vector<double>& v) {
      std::printf(" %s [%.2f %.2f];", name, range(v).first, range(v).second);
    };
    std::printf("    ranges over the rounds:");
    print("mem 1 / all", memOverAll);
    print("mem all / floor", allOverFloor);
    print("strict 8 / mem all", strict8OverAll);
    print("strict all / mem all", strictAllOverAll);
    std::printf(" mem all ms [%.3f %.3f]\n", range(contenders[1].ms).first, range(contenders[1].ms).second);
    std::printf("    the machine, %u threads at once (%.0f turns of channels at most); median [range]:", atOnce,
                turns);
    for (std::size_t i = 0; i < machine.size(); ++i)
      std::printf(" %s %s;", machine[i].name, row.machine[i].c_str());
    std::printf(" crew's kernels %s\n", !oneLane ? "not built" : crewSameBits ? "bit for bit mem's" : "DIFFER from mem");
    // Of the calls timed one by one, those that took more than 1.5 times
    // the median run of the crew's kernels at once.
    if (oneLane) {
      const double typical = Median(contenders[kernelsAt].singleMs);
      const auto over = [typical](const std::vector<double>& v) {
        return 100.0 * static_cast<double>(std::count_if(v.begin(), v.end(), [typical](double t) { return t > 1.5 * typical; })) /
               static_cast<double>(v.size());
      };
      std::printf("    one by one (%d a round): mem all %s; kernels at once %s; over 1.5 x kernels at once's p50: mem all "
                  "%.0f%%, kernels at once %.0f%%\n",
                  cSingleCalls, Spread(contenders[1].singleMs).c_str(), Spread(contenders[kernelsAt].singleMs).c_str(),
                  over(contenders[1].singleMs), over(contenders[kernelsAt].singleMs));
    }
    std::fflush(stdout);
    rows.push_back(row);
  }
  std::printf("\n| |");
  for (const std::string& n : names) std::printf(" %s |", n.c_str());
  std::printf(" mem 1 / all | floor: channel | arithmetic, 1 thread | all cores | mem all / floor | ceiling | mem 1 "
              "/ arithmetic | strict 8 / mem all | strict all / mem all | caller CPU |\n|---|");
  for (std::size_t i = 0; i < names.size() + 10; ++i) std::printf("---|");
  std::printf("\n");
  for (const Row& row : rows) {
    std::printf("| %s |", row.workload.c_str());
    for (double v : row.ms) std::printf(" %.3f |", v);
    std::printf(" %.2f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", row.memOverAll,
                row.channelFloor, row.arithmeticFloor, row.allFloor, row.allOverFloor, row.ceiling,
                row.oneOverArithmetic,
                row.strict8OverAll, row.strictAllOverAll, row.callerCpu);
  }
  // mem on every core against what the machine gives as many channels at
  // once, each ratio the median and range of the rounds' own.
  std::printf("\n| |");
  for (const char* n : machineNames) std::printf(" %s |", n);
  std::printf("\n|---|");
  for (std::size_t i = 0; i < machineNames.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const Row& row : rows) {
    std::printf("| %s |", row.workload.c_str());
    for (const std::string& m : row.machine) std::printf(" %s |", m.c_str());
    std::printf("\n");
  }
  Stamp("end");
  return 0;
}
