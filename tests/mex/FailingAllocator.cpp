// In a unit of its own, so that no allocation is inlined next to a release
// that the compiler cannot match with it.
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

FailingAllocator::Failure sFailure = FailingAllocator::Failure::None;
std::size_t sThreshold = 0;
bool sFired = false;

}  // namespace

namespace FailingAllocator {

void Arm(Failure failure, std::size_t threshold) {
  sThreshold = threshold;
  sFired = false;
  sFailure = failure;
}

bool Fired() { return sFired; }

}  // namespace FailingAllocator

void* operator new(std::size_t size) {
  using FailingAllocator::Failure;
  if (sFailure != Failure::None && size >= sThreshold) {
    const Failure failure = sFailure;
    sFailure = Failure::None;
    sFired = true;
    switch (failure) {
      case Failure::BadAlloc: throw std::bad_alloc();
      case Failure::StandardException: throw std::length_error("buffer length out of range");
      case Failure::CString: throw "Polynomial::FindRoots: Root finding not implemented.";
      case Failure::Integer: throw 42;
      case Failure::None: break;
    }
  }
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
