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
struct ModelOutputs;
}

// Every path: X(path, its name as MEM_SIMD spells it, the lanes of one
// register-sized pack, the packs run side by side as independent chains, what
// the CPU must report besides the build's baseline). A group of channels
// fills lanes x chains lanes. The enum, the names, the choice of the widest
// path, the narrower path and the CPU checks all come from this list; each
// path also has its unit, which compiles the kernel for the path's
// instruction set where the build has the path.
//
// Two chains: each lane's sums are serial in index order, so one pack takes
// a sample per add latency whatever the memory does; a second pack's
// independent sums fill that wait (measured by bench/bench_path_fit). The
// scalar path, for compilers without vector extensions, keeps one.
#define MEM_SIMD_PATHS(X)             \
  X(Scalar, "scalar", 1, 1, Baseline) \
  X(Sse2, "sse2", 2, 2, Baseline)     \
  X(Avx2, "avx2", 4, 2, Avx2)         \
  X(Avx512, "avx512", 8, 1, Avx512F)  \
  X(Neon, "neon", 2, 1, Baseline)

#define MEM_SIMD_PATH_ENUMERATOR(path, name, lanes, chains, cpu) path,
enum class SimdPath { MEM_SIMD_PATHS(MEM_SIMD_PATH_ENUMERATOR) };
#undef MEM_SIMD_PATH_ENUMERATOR

#define MEM_SIMD_PATH_ONE(path, name, lanes, chains, cpu) +1
constexpr int cNumPaths = 0 MEM_SIMD_PATHS(MEM_SIMD_PATH_ONE);
#undef MEM_SIMD_PATH_ONE

// The lanes of one of a path's packs.
constexpr std::size_t PackLanesOf(SimdPath path) {
#define MEM_SIMD_PATH_LANES(id, name, lanes, chains, cpu) path == SimdPath::id ? std::size_t(lanes):
  return MEM_SIMD_PATHS(MEM_SIMD_PATH_LANES) 0;
#undef MEM_SIMD_PATH_LANES
}

// The packs a path runs side by side.
constexpr std::size_t ChainsOf(SimdPath path) {
#define MEM_SIMD_PATH_CHAINS(id, name, lanes, chains, cpu) path == SimdPath::id ? std::size_t(chains):
  return MEM_SIMD_PATHS(MEM_SIMD_PATH_CHAINS) 0;
#undef MEM_SIMD_PATH_CHAINS
}

// The lanes of a path's group of channels.
constexpr std::size_t LanesOf(SimdPath path) { return PackLanesOf(path) * ChainsOf(path); }

// The path's name as MEM_SIMD spells it: "scalar", "sse2", "avx2", "avx512", "neon".
const char* Name(SimdPath path);

// True for a path compiled into this module whose instructions this CPU (and
// its operating system, for the wider registers' state) provides.
bool Supported(SimdPath path);

// The automatic path: the widest supported group; of two as wide, the wider
// packs unless they take more than cWiderPacksAtMost of the narrower packs'
// time per lane as this core runs them (PackTimesPerLane, once per process:
// 20-60 us on the first automatic call, beside 35-50 us of CPU checks in a
// virtual machine).
SimdPath BestPath();

// A core that runs 512-bit operations as two 256-bit halves takes as long per
// lane as with 256-bit packs, and AVX2's two chains then do as much as
// AVX-512's one; where the wider packs are whole they take half the time.
constexpr double cWiderPacksAtMost = 0.75;

// Nanoseconds per lane of a multiply and an add of each path's packs, the
// least over `runs` runs of each, the paths taken in turn within every run;
// 0 for a path that is not supported.
void PackTimesPerLane(const SimdPath* paths, int count, int runs, double* nanoseconds);

// Of paths with groups of the same width and their times per lane, the one
// BestPath prefers: the widest packs unless narrower packs take less than
// 1 / cWiderPacksAtMost of their time per lane. A time of 0 (not measured)
// ranks by the packs alone.
SimdPath PreferredPath(const SimdPath* paths, const double* nanosecondsPerLane, int count);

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
  // Batch::ComputeGroup for this path's lane type: 1 <= count <= lanes.
  void (*computeGroup)(const Batch::Plan& plan, const double* samples, std::size_t count, double* spectrum,
                       void* workspace, const std::atomic<bool>* cancel);
  // Batch::FitModels for this path's lane type: 1 <= count <= lanes.
  void (*fitModels)(const Batch::Plan& plan, const double* samples, std::size_t count,
                    const Batch::ModelOutputs& outputs, void* workspace, const std::atomic<bool>* cancel);
  // Lanes::MultiplyAddChains over one of the path's packs (null for a
  // narrower kernel of a path's own, which is never the automatic choice).
  double (*multiplyAdds)(std::size_t rounds, double one, double tiny);
};

// The kernel of a supported path; nullptr for an unsupported one.
const PathKernel* KernelFor(SimdPath path);

// The supported path with half the lanes of `kernel`'s, down to two lanes
// (never the scalar path); nullptr if there is none.
const PathKernel* NarrowerKernel(const PathKernel& kernel);

#endif
