// Counts the program's heap allocations, aligned ones included: the global
// allocation functions are replaced in CountingAllocator.cpp, so a program
// that links it counts every allocation it makes.
#ifndef MEM_TESTS_SIGNAL_COUNTINGALLOCATOR_H
#define MEM_TESTS_SIGNAL_COUNTINGALLOCATOR_H

namespace CountingAllocator {

long Allocations();

template <class F>
long AllocationsOf(F&& f) {
  const long before = Allocations();
  f();
  return Allocations() - before;
}

}  // namespace CountingAllocator

#endif
