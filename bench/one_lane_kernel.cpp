// The engine's batch kernel over one lane (the plain single-lane type),
// compiled for AVX-512 and for AVX2 as a path's unit compiles it, channel by
// channel over OpenMP threads: what spreading few long channels one per core
// would give, with the per-channel bits.
#include "OneLaneKernel.h"

#include <cstring>
#include <memory>

#include "PathKernel.h"

#if MEM_BUILDS_WIDE_X86
// The same header is compiled twice, each time under its own instruction set and its own
// MEM_KERNEL_TARGET, which gives two sets of types and functions, Batch::BenchOneLaneAvx512 and
// Batch::BenchOneLaneAvx2. The macros are undefined after each pass so that the second can set its
// own.
MEM_TARGET_BEGIN("avx512f")
#define MEM_KERNEL_TARGET BenchOneLaneAvx512
#include "signal/BatchSpectrum.h"
#undef MEM_KERNEL_TARGET
MEM_TARGET_END
MEM_TARGET_BEGIN("avx2")
#define MEM_KERNEL_TARGET BenchOneLaneAvx2
#define MEM_KERNEL_PACK_LANES 4
#include "signal/BatchSpectrum.h"
#undef MEM_KERNEL_PACK_LANES
#undef MEM_KERNEL_TARGET
MEM_TARGET_END
#endif

namespace {

// Both arrays hold one channel after another, and each channel touches only its own stretch of
// them: with 1000 samples and 10 bins, channel 2 reads from x + 2000 and writes from spectrum +
// 20. The threads therefore need no lock.
template <class Workspace, class Compute>
void Channels(const Batch::Plan& plan, const double* x, std::size_t channels, double* spectrum, int threads,
              Compute compute) {
  const std::size_t n = plan.NumSamples(), bins = static_cast<std::size_t>(plan.NumBins());
  const long count = static_cast<long>(channels);
#pragma omp parallel num_threads(threads)
  {
    // Declared inside the parallel region, so each thread has its own scratch space and reuses it
    // for every channel it takes; declared outside, it would be shared and overwritten.
    Workspace workspace;
#pragma omp for schedule(dynamic, 1)
    // A thread takes one channel at a time as it becomes free, so a slow core does not hold up a
    // fixed share of them.
    for (long c = 0; c < count; ++c)
      compute(plan, x + static_cast<std::size_t>(c) * n, spectrum + static_cast<std::size_t>(c) * bins, workspace);
  }
}

}  // namespace

bool OneLaneSupported() {
#if MEM_BUILDS_WIDE_X86
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Asked separately from OneLaneSupported(), which tests for AVX2 alone.
bool OneLaneAvx512Supported() {
#if MEM_BUILDS_WIDE_X86
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

// The flag is not checked against the processor here, so the caller must ask the matching support
// function first. Without the wide paths the call returns with spectrum untouched.
void OneLaneChannels(const Batch::Plan& plan, const double* x, std::size_t channels, double* spectrum,
                     int threads, bool avx512) {
#if MEM_BUILDS_WIDE_X86
  typedef ::Lanes::PlainLanes<1> One;
  if (avx512) {
    typedef Batch::BenchOneLaneAvx512::GroupWorkspace<One> Workspace;
    Channels<Workspace>(plan, x, channels, spectrum, threads,
                        [](const Batch::Plan& p, const double* s, double* o, Workspace& w) {
                          Batch::BenchOneLaneAvx512::ComputeGroup(p, s, 1, o, w);
                        });
  } else {
    typedef Batch::BenchOneLaneAvx2::GroupWorkspace<One> Workspace;
    Channels<Workspace>(plan, x, channels, spectrum, threads,
                        [](const Batch::Plan& p, const double* s, double* o, Workspace& w) {
                          Batch::BenchOneLaneAvx2::ComputeGroup(p, s, 1, o, w);
                        });
  }
#else
  static_cast<void>(plan);
  static_cast<void>(x);
  static_cast<void>(channels);
  static_cast<void>(spectrum);
  static_cast<void>(threads);
  static_cast<void>(avx512);
#endif
}

// Hides the workspace type, which differs between the two builds. The destructor is virtual
// because the worker deletes its implementation through this base.
struct OneLaneWorker::Impl {
  virtual ~Impl() = default;
  virtual void Compute(const Batch::Plan& plan, const double* x, double* spectrum) = 0;
};

namespace {

#if MEM_BUILDS_WIDE_X86
template <class Workspace, class Kernel>
struct WorkerOf : OneLaneWorker::Impl {
  void Compute(const Batch::Plan& plan, const double* x, double* spectrum) override {
    Kernel::Run(plan, x, spectrum, workspace);
  }
  // Kept between calls and written by each one, so a worker may serve only one thread at a time.
  Workspace workspace;
};

// Pairs the workspace with the ComputeGroup of the same build; the two builds' workspaces are
// distinct types.
struct Avx512Kernel {
  typedef Batch::BenchOneLaneAvx512::GroupWorkspace<::Lanes::PlainLanes<1>> Workspace;
  static void Run(const Batch::Plan& p, const double* s, double* o, Workspace& w) {
    Batch::BenchOneLaneAvx512::ComputeGroup(p, s, 1, o, w);
  }
};

struct Avx2Kernel {
  typedef Batch::BenchOneLaneAvx2::GroupWorkspace<::Lanes::PlainLanes<1>> Workspace;
  static void Run(const Batch::Plan& p, const double* s, double* o, Workspace& w) {
    Batch::BenchOneLaneAvx2::ComputeGroup(p, s, 1, o, w);
  }
};
#else
// Without the wide paths there is no kernel to run (OneLaneSupported() is
// false, and no one builds a worker).
struct NoKernel : OneLaneWorker::Impl {
  void Compute(const Batch::Plan&, const double*, double*) override {}
};
#endif

}  // namespace

// The kernel is chosen once, here, and the processor is not asked whether it supports it.
OneLaneWorker::OneLaneWorker(bool avx512) {
#if MEM_BUILDS_WIDE_X86
  if (avx512)
    mImpl = std::make_unique<WorkerOf<Avx512Kernel::Workspace, Avx512Kernel>>();
  else
    mImpl = std::make_unique<WorkerOf<Avx2Kernel::Workspace, Avx2Kernel>>();
#else
  static_cast<void>(avx512);
  mImpl = std::make_unique<NoKernel>();
#endif
}

// Defaulted here, where Impl is complete, as deleting it requires.
OneLaneWorker::~OneLaneWorker() = default;

// Runs one channel on the calling thread; spreading channels over threads is left to the caller.
void OneLaneWorker::Compute(const Batch::Plan& plan, const double* x, double* spectrum) {
  mImpl->Compute(plan, x, spectrum);
}
