// The table of paths, their names and the CPU checks, from the one list of
// paths (MEM_SIMD_PATHS); each path's kernel is compiled in its own unit.
#include "SimdPath.h"

#include "PathKernel.h"
#include "Schedule.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// Constant data, no load-time code: the kernels' addresses, in the order of
// SimdPath.
#define MEM_KERNEL_ADDRESS(path, name, lanes, chains, cpu, os, built) &PathKernels::path,
const PathKernel* const cKernels[] = {MEM_SIMD_PATHS(MEM_KERNEL_ADDRESS)};
#undef MEM_KERNEL_ADDRESS

#define MEM_PATH_NAME(path, name, lanes, chains, cpu, os, built) name,
const char* const cNames[] = {MEM_SIMD_PATHS(MEM_PATH_NAME)};
#undef MEM_PATH_NAME

static_assert(sizeof cKernels / sizeof cKernels[0] == cNumPaths, "one kernel per path");

#define MEM_ONE_CHAIN_ADDRESS(path, name, lanes, chains, cpu, os, built) \
  (chains) == 2 ? &PathKernels::path##OneChain : nullptr,
const PathKernel* const cOneChains[] = {MEM_SIMD_PATHS(MEM_ONE_CHAIN_ADDRESS)};
#undef MEM_ONE_CHAIN_ADDRESS

// One lane compiled for a set of wide packs: the scalar path's one lane is
// baseline code, and SSE2's gains nothing over it.
#define MEM_ONE_LANE_ADDRESS(path, name, lanes, chains, cpu, os, built) \
  (lanes) >= 4 ? &PathKernels::path##OneLane : nullptr,
const PathKernel* const cOneLanes[] = {MEM_SIMD_PATHS(MEM_ONE_LANE_ADDRESS)};
#undef MEM_ONE_LANE_ADDRESS

// What a path needs of the CPU beyond the build's baseline: CPUID leaf 7's
// EBX bits, and the register state the operating system must save (XCR0).
struct CpuNeeds {
  unsigned leaf7Ebx;
  unsigned savedState;
};

#define MEM_PATH_NEEDS(path, name, lanes, chains, cpu, os, built) {cpu, os},
const CpuNeeds cNeeds[] = {MEM_SIMD_PATHS(MEM_PATH_NEEDS)};
#undef MEM_PATH_NEEDS

// What the CPU reports of the same; all zero where it has no AVX, or its
// operating system does not save the state AVX uses: a CPU with AVX-512
// under a kernel that does not save the ZMM state would fault on the first
// instruction.
struct CpuReport {
  unsigned leaf7Ebx = 0;
  unsigned savedState = 0;
};

#if MEM_BUILDS_WIDE_X86
CpuReport ReadCpu() {
  CpuReport report;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return report;
  const bool osSavesState = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (!osSavesState || !avx) return report;
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return report;
  report.leaf7Ebx = ebx;
  report.savedState = xcr0Low;
  return report;
}
#endif

// Asked once: in a virtual machine CPUID and XGETBV trap to the hypervisor,
// which costs more than a small call's whole spectrum. A build without the
// wide x86 paths has no kernel that needs more than the baseline.
bool CpuHas(const CpuNeeds& needs) {
  if (needs.leaf7Ebx == 0 && needs.savedState == 0) return true;
#if MEM_BUILDS_WIDE_X86
  static const CpuReport report = ReadCpu();
  return (report.leaf7Ebx & needs.leaf7Ebx) == needs.leaf7Ebx &&
         (report.savedState & needs.savedState) == needs.savedState;
#else
  return false;
#endif
}

}  // namespace

const char* Name(SimdPath path) { return cNames[static_cast<int>(path)]; }

const PathKernel* KernelFor(SimdPath path) {
  const int index = static_cast<int>(path);
  if (index < 0 || index >= cNumPaths) return nullptr;
  const PathKernel& kernel = *cKernels[index];
  return kernel.computeGroup != nullptr && CpuHas(cNeeds[index]) ? &kernel : nullptr;
}

bool Supported(SimdPath path) { return KernelFor(path) != nullptr; }

KernelSet SupportedKernels() {
  KernelSet set{};
  for (int i = 0; i < cNumPaths; ++i) {
    const PathKernel* group = KernelFor(static_cast<SimdPath>(i));
    if (group == nullptr) continue;
    set.kernels[set.count++] = group;
    if (cOneChains[i] != nullptr && cOneChains[i]->computeGroup != nullptr) set.kernels[set.count++] = cOneChains[i];
    if (cOneLanes[i] != nullptr && cOneLanes[i]->computeGroup != nullptr) set.kernels[set.count++] = cOneLanes[i];
  }
  return set;
}

const PathKernel* NarrowerKernel(const PathKernel& kernel) {
  return Schedule::NarrowerKernel(kernel, SupportedKernels());
}

namespace {

// Read, never written: threads measuring at once share them without a race.
volatile double gOne = 1.0, gTiny = 1e-300;

// Rounds of a probe: 14 operations on packs each, some microseconds in all,
// long beside the clock's resolution and short beside a first call.
const std::size_t cProbeRounds = 1024;

// The supported paths with the widest groups.
int WidestPaths(SimdPath* paths) {
  std::size_t widest = 0;
  int count = 0;
  for (int i = 0; i < cNumPaths; ++i) {
    const PathKernel* kernel = KernelFor(static_cast<SimdPath>(i));
    if (kernel == nullptr || kernel->lanes < widest) continue;
    if (kernel->lanes > widest) count = 0;
    widest = kernel->lanes;
    paths[count++] = kernel->path;
  }
  return count;
}

SimdPath MeasuredBestPath() {
  SimdPath paths[cNumPaths];
  const int count = WidestPaths(paths);
  if (count == 1) return paths[0];
  double nanoseconds[cNumPaths];
  // The first runs also wake the wide units, which some cores power down.
  PackTimesPerLane(paths, count, 7, nanoseconds);
  return Schedule::PreferredPath(paths, nanoseconds, count);
}

}  // namespace

void PackTimesPerLane(const SimdPath* paths, int count, int runs, double* nanoseconds) {
  for (int p = 0; p < count; ++p) nanoseconds[p] = 0;
  for (int run = 0; run < runs; ++run)
    for (int p = 0; p < count; ++p) {
      const PathKernel* kernel = KernelFor(paths[p]);
      if (kernel == nullptr || kernel->multiplyAdds == nullptr) continue;
      // Only 512-bit packs come with 32 registers: 14 chains of narrower
      // packs spill (AVX2: 0.059 against 0.032 ns per lane with 7).
      const int counts = PackLanesOf(paths[p]) >= 8 ? 2 : 1;
      for (int k = 0; k < counts; ++k) {
        const int chains = k == 0 ? cProbeChains : cProbeChainsWide;
        const auto start = std::chrono::steady_clock::now();
        // A call through the table: the compiler cannot drop it for its result.
        static_cast<void>(kernel->multiplyAdds(cProbeRounds, chains, gOne, gTiny));
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        // A multiply and an add per chain and round.
        const double perLane = elapsed.count() / (static_cast<double>(cProbeRounds) * chains *
                                                  static_cast<double>(PackLanesOf(paths[p])));
        if (nanoseconds[p] == 0 || perLane < nanoseconds[p]) nanoseconds[p] = perLane;
      }
    }
}

// A small fit of a full group of each kernel in turn, held in L2, the
// fastest of three runs of each after one to warm up: taken in turn, a
// drifting core speed moves both alike. At order 32 the stages outweigh
// getting the channels into lanes, as in the calls that narrow: at order 8
// SSE2's group of 4 lanes took 0.8-0.9 times AVX2's of 8, at order 32 and 80
// 1.1 times, as in 12 channels of 8192 samples at order 80. About 0.5 ms in
// all, once per pair of kernels (the pool keeps the answer).
double GroupTimeRatioOf(const PathKernel& narrower, void* narrowerWorkspace, const PathKernel& wider,
                        void* widerWorkspace, std::size_t samples, int order) {
  try {
    const Batch::Plan plan(samples, order, 0);
    const std::size_t channels = std::max(narrower.lanes, wider.lanes);
    std::vector<double> x(channels * samples), powers(channels);
    std::uint32_t state = 1;
    for (double& value : x) {
      state = state * 1664525u + 1013904223u;
      value = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    }
    Batch::ModelOutputs outputs{};
    outputs.finalPower = Batch::ModelArray{powers.data(), 1, 1};
    const auto fit = [&](const PathKernel& kernel, void* workspace) {
      const auto start = std::chrono::steady_clock::now();
      kernel.computeGroup(plan, x.data(), kernel.lanes, outputs, workspace, nullptr);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    fit(wider, widerWorkspace);
    fit(narrower, narrowerWorkspace);
    double fastestWide = fit(wider, widerWorkspace), fastestNarrow = fit(narrower, narrowerWorkspace);
    for (int run = 0; run < 2; ++run) {
      fastestWide = std::min(fastestWide, fit(wider, widerWorkspace));
      fastestNarrow = std::min(fastestNarrow, fit(narrower, narrowerWorkspace));
    }
    return fastestWide > 0 ? fastestNarrow / fastestWide : 1.0;
  } catch (const std::exception&) {
    return std::numeric_limits<double>::infinity();
  }
}

// Measured once per process, without a lock (so that a fork never finds
// one held): threads that ask at the same time each measure, and the first
// answer stored is everyone's.
SimdPath BestPath() {
  static std::atomic<int> chosen{-1};
  int path = chosen.load(std::memory_order_acquire);
  if (path < 0) {
    int measured = static_cast<int>(MeasuredBestPath());
    chosen.compare_exchange_strong(path, measured, std::memory_order_acq_rel);
    path = chosen.load(std::memory_order_acquire);
  }
  return static_cast<SimdPath>(path);
}

namespace {

// ASCII letters only, as the names are.
bool SameIgnoringCase(const char* a, const char* b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

}  // namespace

bool NamesAuto(const char* name) { return SameIgnoringCase(name, "auto"); }

bool PathFromName(const char* name, SimdPath& path) {
  if (NamesAuto(name)) {
    path = BestPath();
    return true;
  }
  for (int i = 0; i < static_cast<int>(sizeof cNames / sizeof cNames[0]); ++i) {
    if (SameIgnoringCase(name, cNames[i])) {
      path = static_cast<SimdPath>(i);
      return true;
    }
  }
  return false;
}
