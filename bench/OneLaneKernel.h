#ifndef MEM_BENCH_ONE_LANE_KERNEL_H
#define MEM_BENCH_ONE_LANE_KERNEL_H

#include <cstddef>
#include <memory>

#include "signal/BatchSpectrum.h"

// Whether this build and CPU have the one-lane kernel (AVX2 at least), and
// AVX-512's.
bool OneLaneSupported();
bool OneLaneAvx512Supported();
// Every channel's spectrum by the batch kernel over one lane, compiled for
// AVX-512 or for AVX2, the channels spread over `threads` OpenMP threads.
void OneLaneChannels(const Batch::Plan& plan, const double* x, std::size_t channels, double* spectrum,
                     int threads, bool avx512);

// One thread's kernel over one lane with a workspace of its own, channel by
// channel.
class OneLaneWorker {
 public:
  explicit OneLaneWorker(bool avx512);
  ~OneLaneWorker();
  OneLaneWorker(const OneLaneWorker&) = delete;
  OneLaneWorker& operator=(const OneLaneWorker&) = delete;
  // One channel of plan.NumSamples() samples at x; its bins at spectrum.
  void Compute(const Batch::Plan& plan, const double* x, double* spectrum);

  struct Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

#endif
