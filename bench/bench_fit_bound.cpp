// The fit of one path against the bound its exact arithmetic sets, on the
// machine it runs on, with every figure measured in the same repetition so
// that their ratios hold while the core's speed swings:
//   latency     a dependent chain of adds: each lane's three sums are serial
//               in index order, so a chain of packs takes one sample per add
//               latency, and the path's chains run side by side;
//   throughput  independent multiplies and adds of the path's packs: the fit
//               does five of each per sample and pack;
//   bound       the larger of the two, per channel, sample and stage;
//   load        an order-0 fit (getting the channels into lanes, with the
//               detrending and the first sums) per sample, against
//   read        a plain read of the same signal, per sample.
// One line per workload and path: the fit and the ratio fit / bound as the
// median and range over the repetitions (each repetition's own ratio), the
// bound, load, read and load / read as medians, in nanoseconds. Several paths
// (e.g. avx2,avx512,auto) are taken in turn within every repetition, so that
// their figures compare on a machine whose speed drifts. First it prints
// what the automatic choice measures and the path it chose.
// usage: bench_fit_bound [path names, comma-separated, default avx2] [repetitions, default 15]
//                        [workload or "all"]
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

// Nanoseconds per sample of reading the signal once, four pack-wide sums.
__attribute__((target("avx2"))) double ReadTime(const std::vector<double>& x) {
  typedef double V __attribute__((vector_size(32)));
  V acc[4] = {};
  const auto start = std::chrono::steady_clock::now();
  std::size_t i = 0;
  for (; i + 16 <= x.size(); i += 16)
    for (int j = 0; j < 4; ++j) {
      V v;
      __builtin_memcpy(&v, x.data() + i + 4 * j, sizeof v);
      acc[j] = acc[j] + v;
    }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  gSink = acc[0][0] + acc[1][1] + acc[2][2] + acc[3][3];
  return elapsed.count() / static_cast<double>(i);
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

// "median [least greatest]"
std::string Range(const std::vector<double>& v, const char* format) {
  const auto range = std::minmax_element(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, format, Median(v), *range.first, *range.second);
  return text;
}

struct Measured {
  Measured(const std::string& label, const PathKernel* k, SimdPath path)
      : name(label), kernel(k), pack(PackLanesOf(path)), chains(ChainsOf(path)),
        workspace(k->newWorkspace(), k->deleteWorkspace) {}
  std::string name;
  const PathKernel* kernel;
  std::size_t pack, chains;
  std::unique_ptr<void, void (*)(void*)> workspace;
  std::size_t fitCalls = 0, loadCalls = 0;
  std::vector<double> fit, bound, ratio, load, read, loadRatio;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string names = argc > 1 ? argv[1] : "avx2";
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string only = argc > 3 ? argv[3] : "all";
  std::vector<Measured> paths;
  for (std::size_t at = 0; at <= names.size();) {
    const std::size_t comma = std::min(names.find(',', at), names.size());
    const std::string name = names.substr(at, comma - at);
    at = comma + 1;
    SimdPath path;
    const PathKernel* kernel = PathFromName(name.c_str(), path) ? KernelFor(path) : nullptr;
    if (kernel == nullptr || path == SimdPath::Scalar || path == SimdPath::Neon) {
      std::fprintf(stderr, "bench_fit_bound: path '%s' is not an x86 vector path supported here\n", name.c_str());
      return 2;
    }
    paths.emplace_back(name == "auto" ? std::string("auto=") + Name(path) : name, kernel, path);
  }
  if (repetitions < 1) {
    std::fprintf(stderr, "bench_fit_bound: repetitions must be at least 1\n");
    return 2;
  }
  // What the automatic choice measures: a multiply and an add of each path's packs.
  {
    SimdPath all[cNumPaths];
    int count = 0;
    for (int i = 0; i < cNumPaths; ++i)
      if (Supported(static_cast<SimdPath>(i))) all[count++] = static_cast<SimdPath>(i);
    double times[cNumPaths];
    PackTimesPerLane(all, count, 9, times);
    std::printf("auto is %s; a multiply and an add per lane:", Name(BestPath()));
    for (int i = 0; i < count; ++i) std::printf(" %s %.4f ns", Name(all[i]), times[i]);
    std::printf("\n");
  }
  for (const Measured& m : paths)
    std::printf("%s: %zu lanes x %zu chains\n", m.name.c_str(), m.pack, m.chains);
  std::printf("ns per channel, sample and stage (load, read: per sample); median [least greatest] of %d, the paths "
              "in turn\n",
              repetitions);
  std::printf("%-4s %-11s %-23s %7s %-19s %7s %7s %6s\n", "", "", "fit", "bound", "fit / bound", "load", "read",
              "l/r");
  for (const Workload& w : cWorkloads) {
    if (only != "all" && only != w.name) continue;
    const std::vector<double> x = Signal(w);
    const Batch::Plan plan(w.samples, w.order, 1), loadPlan(w.samples, 0, 1);
    std::vector<double> out(w.channels);
    const double units = static_cast<double>(w.channels) * static_cast<double>(w.samples);
    for (Measured& m : paths) {
      m.fitCalls = m.loadCalls = 0;
      m.fit.clear(), m.bound.clear(), m.ratio.clear(), m.load.clear(), m.read.clear(), m.loadRatio.clear();
    }
    for (int r = 0; r < repetitions; ++r)
      for (Measured& m : paths) {
        const double f =
            PerCall([&] { FitAll(*m.kernel, plan, x, w.channels, out, m.workspace.get()); }, m.fitCalls) /
            (units * w.order);
        // The three sums of each chain are independent of one another; the chains run side by side.
        const double l = AddLatency(std::size_t(1) << 22) / static_cast<double>(m.pack * m.chains);
        const double t = 10.0 * OpTime(m.pack, std::size_t(1) << 20) / static_cast<double>(m.pack);
        const double o =
            PerCall([&] { FitAll(*m.kernel, loadPlan, x, w.channels, out, m.workspace.get()); }, m.loadCalls) /
            units;
        const double d = ReadTime(x);
        m.fit.push_back(f);
        m.bound.push_back(std::max(l, t));
        m.ratio.push_back(f / std::max(l, t));
        m.load.push_back(o);
        m.read.push_back(d);
        m.loadRatio.push_back(o / d);
      }
    for (const Measured& m : paths)
      std::printf("%-4s %-11s %s %7.3f %s %7.3f %7.3f %6.2f\n", w.name, m.name.c_str(),
                  Range(m.fit, "%.3f [%.3f %.3f]").c_str(), Median(m.bound),
                  Range(m.ratio, "%.2f [%.2f %.2f]").c_str(), Median(m.load), Median(m.read),
                  Median(m.loadRatio));
  }
  return 0;
}
