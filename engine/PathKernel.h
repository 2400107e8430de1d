// What a path's unit needs to compile the batch kernel for its instruction
// set. Every unit is compiled with the build's baseline flags: the kernel is
// included a second time inside a target region and a namespace of the path's
// own, so that the path's code is generated for its set whatever the compiler
// inlines, while everything else the unit holds (the library headers, Plan,
// the helpers the kernel shares with the per-channel path) is baseline code,
// safe to share with every unit and run on any CPU.
//
// A path's unit reads
//   MEM_TARGET_BEGIN("avx2")   (only for a set beyond the baseline)
//   #define MEM_KERNEL_TARGET Avx2
//   #include "signal/BatchSpectrum.h"
//   MEM_PATH_KERNEL(Avx2)
//   #undef MEM_KERNEL_TARGET
//   MEM_TARGET_END
// and, where the build has no such path, MEM_PATH_ABSENT(Avx2) instead.
#ifndef MEM_ENGINE_PATHKERNEL_H
#define MEM_ENGINE_PATHKERNEL_H

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "SimdPath.h"
#include "signal/BatchSpectrum.h"
#include "signal/LaneVector.h"

// Every function defined between the two is compiled for `isa` (a target
// attribute's text), templates and their instantiations included.
#define MEM_PRAGMA_TEXT(...) #__VA_ARGS__
#define MEM_PATH_COMMA ,
#if defined(__clang__)
#define MEM_TARGET_BEGIN(isa) \
  _Pragma(MEM_PRAGMA_TEXT(clang attribute push(__attribute__((target(isa))), apply_to = function)))
#define MEM_TARGET_END _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define MEM_TARGET_BEGIN(isa) _Pragma("GCC push_options") _Pragma(MEM_PRAGMA_TEXT(GCC target(isa)))
#define MEM_TARGET_END _Pragma("GCC pop_options")
#endif

// Each path's kernels, defined by its unit: the group's, its one chain's
// (for a one-pack path the same group again, which nothing narrows to), and
// one lane's, compiled for the path's set.
namespace PathKernels {
#define MEM_DECLARE_PATH_KERNEL(path, name, lanes, chains, cpu, os, built) \
  extern const PathKernel path;                                                     \
  extern const PathKernel path##OneChain;                                           \
  extern const PathKernel path##OneLane;
MEM_SIMD_PATHS(MEM_DECLARE_PATH_KERNEL)
#undef MEM_DECLARE_PATH_KERNEL
}  // namespace PathKernels

// A path's group type: its pack alone, or two of them as independent chains
// (Lanes::path::ChainPair, which the entry points below name through the
// kernel's own Lanes alias).
template <class Pack, std::size_t chains, template <class> class Pair>
struct PathPackOf {
  static_assert(chains == 1 || chains == 2, "one pack or two chains of packs");
  typedef typename std::conditional<chains == 1, Pack, Pair<Pack>>::type type;
};

// The entry points of the kernel compiled in Batch::path, over `part` of the
// path's workspace (Batch::WholeGroupOf or Batch::OneChainOf), and the
// kernel named `name` over them. Inside the target region, so the entry
// points are the path's code too. The group's and the one chain's kernels
// share the path's workspace type, so that either may take a workspace the
// other made; the one lane's has a workspace of its own type.
#define MEM_PATH_KERNEL_AS(path, space, name, group, part, lanes, probe)                                       \
  namespace Batch {                                                                                            \
  namespace path {                                                                                             \
  namespace space {                                                                                            \
  namespace {                                                                                                  \
  typedef GroupWorkspace<group> PathWorkspace;                                                                 \
  void* NewWorkspace() { return new PathWorkspace(); }                                                         \
  void DeleteWorkspace(void* workspace) { delete static_cast<PathWorkspace*>(workspace); }                     \
  void ComputeGroupEntry(const Plan& plan, const double* samples, std::size_t count, const GroupOutput& output, \
                         void* workspace, const std::atomic<bool>* cancel) {                                   \
    Batch::path::ComputeGroup(plan, samples, count, output, part(*static_cast<PathWorkspace*>(workspace)),     \
                              cancel);                                                                         \
  }                                                                                                            \
  }                                                                                                            \
  }                                                                                                            \
  }                                                                                                            \
  }                                                                                                            \
  const PathKernel PathKernels::name = {SimdPath::path, lanes, Batch::path::space::NewWorkspace,               \
                                        Batch::path::space::DeleteWorkspace,                                   \
                                        Batch::path::space::ComputeGroupEntry, probe};

// A path's group type: its pack, or its pair of chains.
#define MEM_PATH_GROUP(path)                                                                          \
  PathPackOf<LaneVector<PackLanesOf(SimdPath::path)> MEM_PATH_COMMA ChainsOf(SimdPath::path) MEM_PATH_COMMA \
                 Lanes::ChainPair>::type

// A path's kernels: its group's, and its one chain's as a kernel of its own,
// the narrower kernel of 8-lane groups (AVX2's 4 lanes) and of SSE2's (2
// lanes), for long channels spread over the threads; and one lane's (the
// plain single-lane type, its own workspace), for few channels spread one
// per thread: its code is the path's set's, where the scalar path's is the
// baseline's. The list must say the build has the path.
#define MEM_PATH_KERNEL(path)                                                                                  \
  static_assert(BuiltIn(SimdPath::path), "the list of paths says this build lacks " #path);                    \
  namespace Batch {                                                                                            \
  namespace path {                                                                                             \
  namespace {                                                                                                  \
  double MultiplyAddsEntry(std::size_t rounds, int chains, double one, double tiny) {                          \
    using V = LaneVector<PackLanesOf(SimdPath::path)>;                                                         \
    return chains >= cProbeChainsWide ? Lanes::MultiplyAddChains<V, cProbeChainsWide>(rounds, one, tiny)       \
                                      : Lanes::MultiplyAddChains<V, cProbeChains>(rounds, one, tiny);          \
  }                                                                                                            \
  }                                                                                                            \
  }                                                                                                            \
  }                                                                                                            \
  MEM_PATH_KERNEL_AS(path, Group, path, MEM_PATH_GROUP(path), WholeGroupOf, LanesOf(SimdPath::path),               \
                     Batch::path::MultiplyAddsEntry)                                                           \
  MEM_PATH_KERNEL_AS(path, OneChain, path##OneChain, MEM_PATH_GROUP(path), OneChainOf,                         \
                     PackLanesOf(SimdPath::path), nullptr)                                                     \
  MEM_PATH_KERNEL_AS(path, OneLane, path##OneLane, ::Lanes::PlainLanes<1>, WholeGroupOf, 1, nullptr)

// A path this build lacks, as the list says.
#define MEM_PATH_ABSENT(path)                                                                                 \
  static_assert(!BuiltIn(SimdPath::path), "the list of paths says this build has " #path);                    \
  const PathKernel PathKernels::path = {SimdPath::path, LanesOf(SimdPath::path), nullptr, nullptr, nullptr,   \
                                        nullptr};                                                             \
  const PathKernel PathKernels::path##OneChain = {SimdPath::path, PackLanesOf(SimdPath::path), nullptr,       \
                                                  nullptr,        nullptr,                     nullptr};     \
  const PathKernel PathKernels::path##OneLane = {SimdPath::path, 1, nullptr, nullptr, nullptr, nullptr};

#endif
