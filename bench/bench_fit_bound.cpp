// The fit of one path against the bound its exact arithmetic sets, on the
// machine it runs on, with every figure measured in the same repetition so
// that their ratios hold while the core's speed swings:
//   latency     a dependent chain of adds: each lane's three sums are serial
//               in index order, so a chain of packs takes one sample per add
//               latency, and the path's chains run side by side;
//   throughput  independent multiplies and adds of the path's packs: the fit
//               does five of each per sample and pack;
//   bound       the larger of the two, per channel, sample and stage;
//   read        a plain read of the signal, per sample: its packs summed into
//               eight independent sums, so that only the memory bounds it;
//   load0       an order-0 fit without detrending (getting the channels into
//               lanes, with the first stage's sums), per sample;
//   load1       the same removing the mean (a second pass over the lanes);
//   call0       a whole order-0 call of the workload's spectrum through the
//               engine on one thread, per sample, without detrending.
// One line per workload: medians over the repetitions, in nanoseconds, and
// the medians of the per-repetition ratios fit / bound, load0 / read and
// load1 / read.
// usage: bench_fit_bound [path name, default avx2] [repetitions, default 15] [workload or "all"]
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Engine.h"
#include "SimdPath.h"
#include "Workloads.h"
#include "signal/BatchSpectrum.h"
#include "signal/ModelOutputs.h"

namespace {

using BenchWorkloads::Signal;
using BenchWorkloads::Workload;
using BenchWorkloads::cWorkloads;

volatile double gSink;
volatile double gOne = 1.0, gTiny = 1e-300;

// Nanoseconds per dependent add (one chain: the compiler may not reorder it).
double AddLatency(std::size_t adds) {
  double x = gOne;
  const double y = gTiny;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < adds; ++i) x = x + y;
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  gSink = x;
  return elapsed.count() / static_cast<double>(adds);
}

// Nanoseconds per multiply or add of a pack of L lanes, with seven
// independent chains of each so that the pipes, not the latency, bound it.
#define MEM_BENCH_OPS(name, isa, L)                                                          \
  __attribute__((target(isa))) double name(std::size_t rounds) {                             \
    typedef double V __attribute__((vector_size(8 * L)));                                   \
    V m, c, p[7], s[7];                                                                      \
    for (int l = 0; l < L; ++l) {                                                            \
      m[l] = gOne;                                                                           \
      c[l] = gTiny;                                                                          \
    }                                                                                        \
    for (int j = 0; j < 7; ++j) p[j] = s[j] = m;                                             \
    const auto start = std::chrono::steady_clock::now();                                     \
    for (std::size_t i = 0; i < rounds; ++i)                                                 \
      for (int j = 0; j < 7; ++j) {                                                          \
        p[j] = p[j] * m;                                                                     \
        s[j] = s[j] + c;                                                                     \
      }                                                                                      \
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start; \
    double sum = 0;                                                                          \
    for (int j = 0; j < 7; ++j) sum += p[j][0] + s[j][0];                                    \
    gSink = sum;                                                                             \
    return elapsed.count() / static_cast<double>(rounds * 14);                               \
  }
MEM_BENCH_OPS(OpsSse2, "sse2", 2)
MEM_BENCH_OPS(OpsAvx2, "avx2", 4)
MEM_BENCH_OPS(OpsAvx512, "avx512f", 8)
#undef MEM_BENCH_OPS

double OpTime(std::size_t packLanes, std::size_t rounds) {
  if (packLanes >= 8) return OpsAvx512(rounds);
  if (packLanes == 4) return OpsAvx2(rounds);
  return OpsSse2(rounds);
}

// Nanoseconds per sample of reading the signal once with packs of L lanes,
// eight independent sums written out so that they stay in registers.
#define MEM_BENCH_READ(name, isa, L)                                              \
  __attribute__((target(isa))) double name(const std::vector<double>& x) {        \
    typedef double V __attribute__((vector_size(8 * L)));                        \
    V a[8] = {};                                                                  \
    const double* p = x.data();                                                   \
    std::size_t i = 0;                                                            \
    for (; i + 8 * L <= x.size(); i += 8 * L) {                                   \
      V v0, v1, v2, v3, v4, v5, v6, v7;                                           \
      __builtin_memcpy(&v0, p + i, sizeof v0);                                    \
      __builtin_memcpy(&v1, p + i + L, sizeof v1);                                \
      __builtin_memcpy(&v2, p + i + 2 * L, sizeof v2);                            \
      __builtin_memcpy(&v3, p + i + 3 * L, sizeof v3);                            \
      __builtin_memcpy(&v4, p + i + 4 * L, sizeof v4);                            \
      __builtin_memcpy(&v5, p + i + 5 * L, sizeof v5);                            \
      __builtin_memcpy(&v6, p + i + 6 * L, sizeof v6);                            \
      __builtin_memcpy(&v7, p + i + 7 * L, sizeof v7);                            \
      a[0] += v0;                                                                 \
      a[1] += v1;                                                                 \
      a[2] += v2;                                                                 \
      a[3] += v3;                                                                 \
      a[4] += v4;                                                                 \
      a[5] += v5;                                                                 \
      a[6] += v6;                                                                 \
      a[7] += v7;                                                                 \
    }                                                                             \
    const V sum = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7])); \
    gSink = sum[0];                                                               \
    return static_cast<double>(i);                                                \
  }
MEM_BENCH_READ(ReadSse2, "sse2", 2)
MEM_BENCH_READ(ReadAvx2, "avx2", 4)
MEM_BENCH_READ(ReadAvx512, "avx512f", 8)
#undef MEM_BENCH_READ

// The samples read.
double Read(std::size_t packLanes, const std::vector<double>& x) {
  if (packLanes >= 8) return ReadAvx512(x);
  if (packLanes == 4) return ReadAvx2(x);
  return ReadSse2(x);
}

void FitAll(const PathKernel& kernel, const Batch::Plan& plan, const std::vector<double>& x, std::size_t channels,
            std::vector<double>& out, void* workspace) {
  for (std::size_t first = 0; first < channels; first += kernel.lanes) {
    const std::size_t count = std::min(kernel.lanes, channels - first);
    Batch::ModelOutputs outputs{};
    outputs.finalPower = Batch::ModelArray{out.data() + first, 1, 1};
    kernel.fitModels(plan, x.data() + first * plan.NumSamples(), count, outputs, workspace, nullptr);
  }
}

// Nanoseconds per call of f, over at least 20 ms.
template <class F>
double PerCall(F f, std::size_t& calls) {
  if (calls == 0) {
    calls = 1;
    for (;;) {
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < calls; ++i) f();
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(20)) break;
      calls *= 2;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < calls; ++i) f();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(calls);
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "avx2";
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string only = argc > 3 ? argv[3] : "all";
  SimdPath path;
  const PathKernel* kernel = PathFromName(name, path) ? KernelFor(path) : nullptr;
  if (kernel == nullptr || repetitions < 1 || path == SimdPath::Scalar || path == SimdPath::Neon) {
    std::fprintf(stderr, "bench_fit_bound: path '%s' is not an x86 vector path supported here\n", name);
    return 2;
  }
  const std::size_t pack = PackLanesOf(path), chains = ChainsOf(path);
  const std::unique_ptr<void, void (*)(void*)> workspace(kernel->newWorkspace(), kernel->deleteWorkspace);
  std::printf("%s: %zu lanes x %zu chains; ns per channel, sample and stage (read, loads, call: per sample)\n",
              name, pack, chains);
  std::printf("%-9s %7s %7s %7s %7s %6s %7s %7s %7s %7s %6s %6s\n", "", "fit", "latency", "through", "bound", "f/b",
              "read", "load0", "load1", "call0", "l0/r", "l1/r");
  Engine::Options oneThread;
  oneThread.threads = 1;
  oneThread.path = name;
  for (const Workload& w : cWorkloads) {
    if (only != "all" && only != w.name) continue;
    const std::vector<double> x = Signal(w);
    const Batch::Plan plan(w.samples, w.order, 1), plainPlan(w.samples, 0, 0), meanPlan(w.samples, 0, 1);
    std::vector<double> out(w.channels), spectrum(w.channels * static_cast<std::size_t>(w.bins));
    Engine::SpectrumParameters parameters;
    parameters.firstBinCenter = w.first;
    parameters.lastBinCenter = w.first + (w.bins - 1) * w.step;
    parameters.binWidth = w.step;
    parameters.evaluationsPerBin = w.evaluations;
    const Engine::SpectrumCall call(parameters, w.samples, w.channels, oneThread);
    const double units = static_cast<double>(w.channels) * static_cast<double>(w.samples);
    std::size_t fitCalls = 0, readCalls = 0, plainCalls = 0, meanCalls = 0, callCalls = 0;
    std::vector<double> fit, latency, throughput, bound, ratio, read, plain, mean, whole, plainRatio, meanRatio;
    for (int r = 0; r < repetitions; ++r) {
      const double f =
          PerCall([&] { FitAll(*kernel, plan, x, w.channels, out, workspace.get()); }, fitCalls) /
          (units * w.order);
      // The three sums of each chain are independent of one another; the chains run side by side.
      const double l = AddLatency(std::size_t(1) << 22) / static_cast<double>(pack * chains);
      const double t = 10.0 * OpTime(pack, std::size_t(1) << 20) / static_cast<double>(pack);
      const double d = PerCall([&] { Read(pack, x); }, readCalls) / units;
      const double o0 =
          PerCall([&] { FitAll(*kernel, plainPlan, x, w.channels, out, workspace.get()); }, plainCalls) / units;
      const double o1 =
          PerCall([&] { FitAll(*kernel, meanPlan, x, w.channels, out, workspace.get()); }, meanCalls) / units;
      const double c = PerCall([&] { call.Compute(x.data(), spectrum.data()); }, callCalls) / units;
      fit.push_back(f);
      latency.push_back(l);
      throughput.push_back(t);
      bound.push_back(std::max(l, t));
      ratio.push_back(f / std::max(l, t));
      read.push_back(d);
      plain.push_back(o0);
      mean.push_back(o1);
      whole.push_back(c);
      plainRatio.push_back(o0 / d);
      meanRatio.push_back(o1 / d);
    }
    std::printf("%-9s %7.3f %7.3f %7.3f %7.3f %6.2f %7.3f %7.3f %7.3f %7.3f %6.2f %6.2f\n", w.name, Median(fit),
                Median(latency), Median(throughput), Median(bound), Median(ratio), Median(read), Median(plain),
                Median(mean), Median(whole), Median(plainRatio), Median(meanRatio));
  }
  return 0;
}
