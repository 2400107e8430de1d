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

// The paths each build has. MinGW-w64 cannot align the stack beyond 16 bytes
// (GCC bug 54412), so spilled 32- and 64-byte vectors would fault: Windows
// builds keep to SSE2. Other compilers than GCC and Clang get the scalar path
// over the plain lane type.
#if defined(__GNUC__) && defined(__x86_64__)
#define MEM_BUILDS_SSE2 1
#if !defined(_WIN32)
#define MEM_BUILDS_WIDE_X86 1
#endif
#endif
#if defined(__GNUC__) && defined(__aarch64__)
#define MEM_BUILDS_NEON 1
#endif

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

// Each path's kernel, defined by its unit.
namespace PathKernels {
#define MEM_DECLARE_PATH_KERNEL(path, name, lanes, chains, cpu) extern const PathKernel path;
MEM_SIMD_PATHS(MEM_DECLARE_PATH_KERNEL)
#undef MEM_DECLARE_PATH_KERNEL
extern const PathKernel Sse2OneChain;
extern const PathKernel Avx2OneChain;
}  // namespace PathKernels

// A path's group type: its pack alone, or two of them as independent chains
// (Lanes::path::ChainPair, which the entry points below name through the
// kernel's own Lanes alias).
template <class Pack, std::size_t chains, template <class> class Pair>
struct PathPackOf {
  static_assert(chains == 1 || chains == 2, "one pack or two chains of packs");
  typedef typename std::conditional<chains == 1, Pack, Pair<Pack>>::type type;
};

// The entry points of the kernel compiled in Batch::path, and the path's
// kernel over them. Inside the target region, so the entry points are the
// path's code too.
#define MEM_PATH_KERNEL_AS(path, space, name, pack, lanes)                                                      \
  namespace Batch {                                                                                             \
  namespace path {                                                                                              \
  namespace space {                                                                                             \
  namespace {                                                                                                   \
  typedef pack PathLanes;                                                                                       \
  typedef GroupWorkspace<PathLanes> PathWorkspace;                                                              \
  void* NewWorkspace() { return new PathWorkspace(); }                                                          \
  void DeleteWorkspace(void* workspace) { delete static_cast<PathWorkspace*>(workspace); }                      \
  void ComputeGroupEntry(const Plan& plan, const double* samples, std::size_t count, double* spectrum,          \
                         void* workspace, const std::atomic<bool>* cancel) {                                    \
    Batch::path::ComputeGroup(plan, samples, count, spectrum, *static_cast<PathWorkspace*>(workspace), cancel); \
  }                                                                                                             \
  void FitModelsEntry(const Plan& plan, const double* samples, std::size_t count, const ModelOutputs& outputs,  \
                      void* workspace, const std::atomic<bool>* cancel) {                                       \
    Batch::path::FitModels(plan, samples, count, outputs, *static_cast<PathWorkspace*>(workspace), cancel);     \
  }                                                                                                             \
  double MultiplyAddsEntry(std::size_t rounds, double one, double tiny) {                                       \
    return Lanes::MultiplyAddChains<LaneVector<PackLanesOf(SimdPath::path)>>(rounds, one, tiny);               \
  }                                                                                                             \
  }                                                                                                             \
  }                                                                                                             \
  }                                                                                                             \
  }                                                                                                             \
  const PathKernel PathKernels::name = {SimdPath::path,                                                         \
                                        lanes,                                                                  \
                                        Batch::path::space::NewWorkspace,                                       \
                                        Batch::path::space::DeleteWorkspace,                                    \
                                        Batch::path::space::ComputeGroupEntry,                                  \
                                        Batch::path::space::FitModelsEntry,                                     \
                                        Batch::path::space::MultiplyAddsEntry};

#define MEM_PATH_KERNEL(path)                                                                                     \
  MEM_PATH_KERNEL_AS(path, Group, path,                                                                           \
                     PathPackOf<LaneVector<PackLanesOf(SimdPath::path)> MEM_PATH_COMMA ChainsOf(SimdPath::path)   \
                                    MEM_PATH_COMMA Lanes::ChainPair>::type,                                       \
                     LanesOf(SimdPath::path))

// A two-chain path's one chain, as a kernel of its own: the narrower kernel
// of 8-lane groups (AVX2's 4 lanes) and of SSE2's (2 lanes), for long
// channels spread over the threads.
// Its workspace is the path's own, of which it uses one chain's part, so
// that either kernel of the path may take a workspace the other made.
#define MEM_PATH_KERNEL_ONE_CHAIN(path)                                                                          \
  namespace Batch {                                                                                              \
  namespace path {                                                                                               \
  namespace OneChain {                                                                                           \
  namespace {                                                                                                    \
  typedef LaneVector<PackLanesOf(SimdPath::path)> ChainLanes;                                                    \
  typedef GroupWorkspace<Lanes::ChainPair<ChainLanes>> PathWorkspace;                                            \
  void* NewWorkspace() { return new PathWorkspace(); }                                                           \
  void DeleteWorkspace(void* workspace) { delete static_cast<PathWorkspace*>(workspace); }                       \
  void ComputeGroupEntry(const Plan& plan, const double* samples, std::size_t count, double* spectrum,           \
                         void* workspace, const std::atomic<bool>* cancel) {                                     \
    detail::ComputeChain(plan, samples, count, spectrum, static_cast<PathWorkspace*>(workspace)->chain, cancel); \
  }                                                                                                              \
  void FitModelsEntry(const Plan& plan, const double* samples, std::size_t count, const ModelOutputs& outputs,   \
                      void* workspace, const std::atomic<bool>* cancel) {                                        \
    detail::FitChain(plan, samples, count, outputs, static_cast<PathWorkspace*>(workspace)->chain, cancel);      \
  }                                                                                                              \
  }                                                                                                              \
  }                                                                                                              \
  }                                                                                                              \
  }                                                                                                              \
  const PathKernel PathKernels::path##OneChain = {SimdPath::path,                                                \
                                                  PackLanesOf(SimdPath::path),                                   \
                                                  Batch::path::OneChain::NewWorkspace,                           \
                                                  Batch::path::OneChain::DeleteWorkspace,                        \
                                                  Batch::path::OneChain::ComputeGroupEntry,                      \
                                                  Batch::path::OneChain::FitModelsEntry,                         \
                                                  nullptr};

// A path this build lacks.
#define MEM_PATH_ABSENT(path) \
  const PathKernel PathKernels::path = {SimdPath::path, LanesOf(SimdPath::path), nullptr, nullptr, nullptr, nullptr, \
                                        nullptr};
#define MEM_PATH_ABSENT_ONE_CHAIN(path)                                                                           \
  const PathKernel PathKernels::path##OneChain = {SimdPath::path, PackLanesOf(SimdPath::path), nullptr, nullptr, \
                                                  nullptr,        nullptr,                     nullptr};

#endif
