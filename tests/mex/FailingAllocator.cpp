// In a unit of its own, so that no allocation is inlined next to a release
// that the compiler cannot match with it. Worker threads allocate too, so the
// state is atomic and exactly one allocation takes the armed failure.
#include "FailingAllocator.h"
#include "MexHost.h"
#include "tests/support/OtherAllocationForms.h"
#include "tests/support/Platform.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

std::atomic<FailingAllocator::Failure> sFailure{FailingAllocator::Failure::None};
std::atomic<std::size_t> sThreshold{0};
std::atomic<bool> sFired{false};
std::atomic<bool> sOtherThreadsOnly{false};
std::thread::id sArmingThread;
std::atomic<std::size_t> sLargest{0};
std::atomic<std::size_t> sSkip{0};
std::atomic<std::size_t> sAllocations{0};

}  // namespace

namespace FailingAllocator {

void Arm(Failure failure, std::size_t threshold, On on) {
  sSkip = 0;
  sAllocations = 0;
  sThreshold = threshold;
  sFired = false;
  sOtherThreadsOnly = on == On::OtherThreads;
  sArmingThread = std::this_thread::get_id();
  sLargest = 0;
  sFailure = failure;
}

void ArmNth(Failure failure, std::size_t skip, On on) {
  Arm(Failure::None, 0, on);
  sSkip = skip;
  sFailure = failure;
}

std::size_t Allocations() { return sAllocations; }
bool Fired() { return sFired; }
std::size_t Largest() { return sLargest; }
void ResetLargest() { sLargest = 0; }

}  // namespace FailingAllocator

namespace {

// Throws the armed failure if this allocation is the one to take it.
void MaybeFail(std::size_t size) {
  using FailingAllocator::Failure;
  for (std::size_t largest = sLargest.load(); size > largest && !sLargest.compare_exchange_weak(largest, size);) {
  }
  if (MexHost::InHostCode()) return;
  ++sAllocations;
  if (sFailure.load() == Failure::None || size < sThreshold.load()) return;
  if (sOtherThreadsOnly.load() && std::this_thread::get_id() == sArmingThread) return;
  for (std::size_t skip = sSkip.load(); skip > 0;)
    if (sSkip.compare_exchange_weak(skip, skip - 1)) return;
  switch (sFailure.exchange(Failure::None)) {
    case Failure::BadAlloc: sFired = true; throw std::bad_alloc();
    case Failure::StandardException: sFired = true; throw std::length_error("buffer length out of range");
    case Failure::CString: sFired = true; throw "Polynomial::FindRoots: Root finding not implemented.";
    case Failure::Integer: sFired = true; throw 42;
    case Failure::None: break;  // another thread took it
  }
}

}  // namespace

void* operator new(std::size_t size) {
  MaybeFail(size);
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

// Over-aligned blocks (vectors of lanes) come through here.
void* operator new(std::size_t size, std::align_val_t alignment) {
  MaybeFail(size);
  if (void* block = TestPlatform::AlignedAlloc(static_cast<std::size_t>(alignment), size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block, std::align_val_t) noexcept { TestPlatform::AlignedFree(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { TestPlatform::AlignedFree(block); }
