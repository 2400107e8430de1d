// The instruction-set paths of the batch kernel, chosen at run time: each path
// is the same kernel over a lane type of its own width, compiled for its own
// target in a unit of its own (engine/SimdPath<path>.cpp), so the rest of the
// engine is built for the baseline.
#ifndef MEM_ENGINE_SIMDPATH_H
#define MEM_ENGINE_SIMDPATH_H

#include <atomic>
#include <cstddef>

namespace Batch {
class Plan;
struct GroupOutput;
}

// Where a build has a path: MinGW-w64 cannot align the stack beyond 16 bytes
// (GCC bug 54412), so spilled 32- and 64-byte vectors would fault: Windows
// builds keep to the x86-64 baseline. Other compilers than GCC and Clang get
// the scalar path over the plain lane type.
#if defined(__GNUC__) && defined(__x86_64__)
#define MEM_BUILDS_X86_64 1
#if !defined(_WIN32)
#define MEM_BUILDS_WIDE_X86 1
#else
#define MEM_BUILDS_WIDE_X86 0
#endif
#else
#define MEM_BUILDS_X86_64 0
#define MEM_BUILDS_WIDE_X86 0
#endif
#if defined(__GNUC__) && defined(__aarch64__)
#define MEM_BUILDS_AARCH64 1
#else
#define MEM_BUILDS_AARCH64 0
#endif

// Every path: X(path, its name as MEM_SIMD spells it, the lanes of one
// register-sized pack, the packs run side by side as independent chains,
// what the CPU must report besides the build's baseline (the bits of CPUID
// leaf 7's EBX, and the register state the operating system must save, as
// XCR0's bits), whether this build compiles it). A group of channels fills
// lanes x chains lanes. This list is the only place a path is named: the
// enum, the names, the settings' message, the choice of the widest path, the
// narrower kernels, the CPU checks and the tests that go over every path all
// come from it; each path also has its unit (engine/SimdPath<path>.cpp),
// which compiles the kernel for the path's instruction set where the build
// has the path, and does not compile where it disagrees with the list's
// last column.
//
// Two chains: each lane's sums are serial in index order, so one pack takes
// a sample per add latency whatever the memory does; a second pack's
// independent sums fill that wait (measured by bench/bench_path_fit). The
// scalar path, for compilers without vector extensions, keeps one. AVX2 is
// CPUID.7.EBX bit 5 and AVX-512F bit 16; 0x6 is the XMM and upper YMM state,
// 0xe0 the opmask and the upper and high ZMM state.
#define MEM_SIMD_PATHS(X)                                          \
  X(Scalar, "scalar", 1, 1, 0u, 0u, 1)                             \
  X(Sse2, "sse2", 2, 2, 0u, 0u, MEM_BUILDS_X86_64)                 \
  X(Avx2, "avx2", 4, 2, 1u << 5, 0x6u, MEM_BUILDS_WIDE_X86)        \
  X(Avx512, "avx512", 8, 1, 1u << 16, 0xe6u, MEM_BUILDS_WIDE_X86)  \
  X(Neon, "neon", 2, 1, 0u, 0u, MEM_BUILDS_AARCH64)

#define MEM_SIMD_PATH_ENUMERATOR(path, name, lanes, chains, cpu, os, built) path,
enum class SimdPath { MEM_SIMD_PATHS(MEM_SIMD_PATH_ENUMERATOR) };
#undef MEM_SIMD_PATH_ENUMERATOR

#define MEM_SIMD_PATH_ONE(path, name, lanes, chains, cpu, os, built) +1
constexpr int cNumPaths = 0 MEM_SIMD_PATHS(MEM_SIMD_PATH_ONE);
#undef MEM_SIMD_PATH_ONE

// The lanes of one of a path's packs.
constexpr std::size_t PackLanesOf(SimdPath path) {
#define MEM_SIMD_PATH_LANES(id, name, lanes, chains, cpu, os, built) path == SimdPath::id ? std::size_t(lanes):
  return MEM_SIMD_PATHS(MEM_SIMD_PATH_LANES) 0;
#undef MEM_SIMD_PATH_LANES
}

// The packs a path runs side by side.
constexpr std::size_t ChainsOf(SimdPath path) {
#define MEM_SIMD_PATH_CHAINS(id, name, lanes, chains, cpu, os, built) path == SimdPath::id ? std::size_t(chains):
  return MEM_SIMD_PATHS(MEM_SIMD_PATH_CHAINS) 0;
#undef MEM_SIMD_PATH_CHAINS
}

// The lanes of a path's group of channels.
constexpr std::size_t LanesOf(SimdPath path) { return PackLanesOf(path) * ChainsOf(path); }

// Whether this build compiles the path's kernel.
constexpr bool BuiltIn(SimdPath path) {
#define MEM_SIMD_PATH_BUILT(id, name, lanes, chains, cpu, os, built) path == SimdPath::id ? (built) != 0:
  return MEM_SIMD_PATHS(MEM_SIMD_PATH_BUILT) false;
#undef MEM_SIMD_PATH_BUILT
}

// Every path, in the list's order: what tests go over.
#define MEM_SIMD_PATH_ITEM(path, name, lanes, chains, cpu, os, built) SimdPath::path,
constexpr SimdPath cPaths[] = {MEM_SIMD_PATHS(MEM_SIMD_PATH_ITEM)};
#undef MEM_SIMD_PATH_ITEM

// The path's name as MEM_SIMD spells it (the list's second column).
const char* Name(SimdPath path);

// True for a path compiled into this module whose instructions this CPU (and
// its operating system, for the wider registers' state) provides.
bool Supported(SimdPath path);

// The automatic path: the widest supported group; of two as wide, the one
// Schedule::PreferredPath takes by their packs' times per lane as this core
// runs them (PackTimesPerLane, once per process: about 60 us on the first
// automatic call, beside 35-50 us of CPU checks in a virtual machine).
SimdPath BestPath();

// The chain counts the probe takes the best of: 7 multiplies and 7 adds
// fill 16 registers with their two constants (AVX2; more would spill), and
// 14 of each fill 32 (AVX-512, whose pipes 7 leave idle on the cores
// measured: 0.095 against 0.077 ns per pack with 11 to 15).
constexpr int cProbeChains = 7;
constexpr int cProbeChainsWide = 14;

// Nanoseconds per lane of a multiply and an add of each path's packs, the
// least over `runs` runs of each and, for 512-bit packs, over the two chain
// counts, the paths taken in turn within every run; 0 for a path that is not
// supported.
void PackTimesPerLane(const SimdPath* paths, int count, int runs, double* nanoseconds);

// Whether a MEM_SIMD text is "auto" (letter case ignored).
bool NamesAuto(const char* name);

// The path a MEM_SIMD text names (letter case ignored; "auto" is BestPath());
// false for any other text.
bool PathFromName(const char* name, SimdPath& path);

// One path's kernel. Workspaces are opaque here: each belongs to the path
// that made it and must be used and deleted through that path only. A path
// the build lacks has null functions.
struct PathKernel {
  SimdPath path;
  std::size_t lanes;
  void* (*newWorkspace)();                   // may throw std::bad_alloc
  void (*deleteWorkspace)(void* workspace);  // accepts nullptr
  // Batch::ComputeGroup for this path's lane type: 1 <= count <= lanes; the
  // output says what the group gives (a spectrum's pointer is one).
  void (*computeGroup)(const Batch::Plan& plan, const double* samples, std::size_t count,
                       const Batch::GroupOutput& output, void* workspace, const std::atomic<bool>* cancel);
  // Lanes::MultiplyAddChains over one of the path's packs, with
  // cProbeChains chains of each, or cProbeChainsWide where `chains` asks for
  // at least as many (null for a narrower kernel of a path's own, which is
  // never the automatic choice).
  double (*multiplyAdds)(std::size_t rounds, int chains, double one, double tiny);
};

// The kernel of a supported path; nullptr for an unsupported one.
const PathKernel* KernelFor(SimdPath path);

// Kernels that a call may run: each path's group, the one chain of each
// two-chain path, and one lane of each path whose packs have 4 lanes or more.
struct KernelSet {
  const PathKernel* kernels[3 * cNumPaths];
  int count;
};

// The kernels this CPU and build support.
KernelSet SupportedKernels();

// The supported kernel with half the lanes of `kernel`'s, down to two lanes
// (never the scalar path); nullptr if there is none (Schedule's choice over
// SupportedKernels()).
const PathKernel* NarrowerKernel(const PathKernel& kernel);

// The time of a full group of `narrower` over one of `wider` as this core
// runs them, each in a workspace of its own kernel's; infinite where a fit
// cannot run (no memory).
// The fit is `samples` long at `order`: by default one whose groups keep their
// errors in L2.
double GroupTimeRatioOf(const PathKernel& narrower, void* narrowerWorkspace, const PathKernel& wider,
                        void* widerWorkspace, std::size_t samples = 1024, int order = 32);

#endif
