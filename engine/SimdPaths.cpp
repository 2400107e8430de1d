// The table of paths, their names and the CPU checks, from the one list of
// paths (MEM_SIMD_PATHS); each path's kernel is compiled in its own unit.
#include "SimdPath.h"

#include "PathKernel.h"

#include <atomic>
#include <chrono>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// Constant data, no load-time code: the kernels' addresses, in the order of
// SimdPath.
#define MEM_KERNEL_ADDRESS(path, name, lanes, chains, cpu) &PathKernels::path,
const PathKernel* const cKernels[] = {MEM_SIMD_PATHS(MEM_KERNEL_ADDRESS)};
#undef MEM_KERNEL_ADDRESS

#define MEM_PATH_NAME(path, name, lanes, chains, cpu) name,
const char* const cNames[] = {MEM_SIMD_PATHS(MEM_PATH_NAME)};
#undef MEM_PATH_NAME

static_assert(sizeof cKernels / sizeof cKernels[0] == cNumPaths, "one kernel per path");

// What a path needs of the CPU beyond the build's baseline.
enum class CpuNeeds { Baseline, Avx2, Avx512F };

#define MEM_PATH_NEEDS(path, name, lanes, chains, cpu) CpuNeeds::cpu,
const CpuNeeds cNeeds[] = {MEM_SIMD_PATHS(MEM_PATH_NEEDS)};
#undef MEM_PATH_NEEDS

#if MEM_BUILDS_WIDE_X86
// The CPU must have the instructions and the operating system must save the
// registers they use (XCR0): a CPU with AVX-512 under a kernel that does not
// save the ZMM state would fault on the first instruction.
bool CpuReports(CpuNeeds needs) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool osSavesState = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (!osSavesState || !avx) return false;
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned sseYmm = 0x6;               // XMM and upper YMM state
  const unsigned opmaskZmm = 0xe0;           // opmask, upper ZMM 0-15, ZMM 16-31
  switch (needs) {
    case CpuNeeds::Avx2: return (xcr0Low & sseYmm) == sseYmm && (ebx & bit_AVX2) != 0;
    case CpuNeeds::Avx512F:
      return (xcr0Low & (sseYmm | opmaskZmm)) == (sseYmm | opmaskZmm) && (ebx & bit_AVX512F) != 0;
    default: return false;
  }
}
#endif

// Asked once: in a virtual machine CPUID and XGETBV trap to the hypervisor,
// which costs more than a small call's whole spectrum. A build without the
// wide x86 paths has no kernel that needs more than the baseline.
bool CpuHas(CpuNeeds needs) {
  switch (needs) {
    case CpuNeeds::Baseline: return true;
#if MEM_BUILDS_WIDE_X86
    case CpuNeeds::Avx2: {
      static const bool avx2 = CpuReports(CpuNeeds::Avx2);
      return avx2;
    }
    case CpuNeeds::Avx512F: {
      static const bool avx512f = CpuReports(CpuNeeds::Avx512F);
      return avx512f;
    }
#endif
    default: return false;
  }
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

// Of the supported kernels with half the lanes (the paths' groups and the
// two-chain paths' one chain), the one with the widest packs: an 8-lane group
// narrows to AVX2's one chain of 4 lanes, which takes a sample in half the
// instructions of SSE2's two chains of 2 (on every core from AVX-512, 8 x
// 100000 samples at order 64: 7.6-7.8 ms against 12.6-17.0 ms with SSE2's;
// 12 x 8192 at order 80: 0.73-0.77 ms against 1.03-1.07 ms). Without the one
// chains, long channels on a wide path would spread over half the threads
// they did.
const PathKernel* NarrowerKernel(const PathKernel& kernel) {
  const std::size_t half = kernel.lanes / 2;
  if (half < 2) return nullptr;
  const PathKernel* const oneChains[] = {&PathKernels::Sse2OneChain, &PathKernels::Avx2OneChain};
  const PathKernel* best = nullptr;
  const auto consider = [&](const PathKernel* candidate) {
    if (candidate->computeGroup == nullptr || candidate->lanes != half || !Supported(candidate->path)) return;
    const std::size_t pack = PackLanesOf(candidate->path);
    if (best == nullptr || pack > PackLanesOf(best->path)) best = candidate;
  };
  for (int i = 0; i < cNumPaths; ++i) {
    const PathKernel* group = KernelFor(static_cast<SimdPath>(i));
    if (group != nullptr) consider(group);
  }
  for (const PathKernel* oneChain : oneChains) consider(oneChain);
  return best;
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
  return PreferredPath(paths, nanoseconds, count);
}

}  // namespace

void PackTimesPerLane(const SimdPath* paths, int count, int runs, double* nanoseconds) {
  for (int p = 0; p < count; ++p) nanoseconds[p] = 0;
  for (int run = 0; run < runs; ++run)
    for (int p = 0; p < count; ++p) {
      const PathKernel* kernel = KernelFor(paths[p]);
      if (kernel == nullptr || kernel->multiplyAdds == nullptr) continue;
      const auto start = std::chrono::steady_clock::now();
      // A call through the table: the compiler cannot drop it for its result.
      static_cast<void>(kernel->multiplyAdds(cProbeRounds, gOne, gTiny));
      const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
      // A multiply and an add per chain and round.
      const double perLane = elapsed.count() / (static_cast<double>(cProbeRounds) * 7.0 *
                                                static_cast<double>(PackLanesOf(paths[p])));
      if (nanoseconds[p] == 0 || perLane < nanoseconds[p]) nanoseconds[p] = perLane;
    }
}

SimdPath PreferredPath(const SimdPath* paths, const double* nanosecondsPerLane, int count) {
  int best = 0;
  for (int p = 1; p < count; ++p)
    if (PackLanesOf(paths[p]) > PackLanesOf(paths[best])) best = p;
  for (int p = 0; p < count; ++p) {
    if (PackLanesOf(paths[p]) >= PackLanesOf(paths[best]) || nanosecondsPerLane[p] <= 0 ||
        nanosecondsPerLane[best] <= 0)
      continue;
    if (nanosecondsPerLane[best] > nanosecondsPerLane[p] * cWiderPacksAtMost) best = p;
  }
  return paths[best];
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
