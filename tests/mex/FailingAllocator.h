// Replaced global allocation functions that can be told to fail once.
#ifndef MEM_TESTS_MEX_FAILINGALLOCATOR_H
#define MEM_TESTS_MEX_FAILINGALLOCATOR_H

#include <cstddef>

namespace FailingAllocator {

enum class Failure { None, BadAlloc, StandardException, CString, Integer };

// The first allocation of at least `threshold` bytes after this call throws:
// std::bad_alloc, std::length_error, a C string or an int.
void Arm(Failure failure, std::size_t threshold);
// Whether the armed failure has happened.
bool Fired();

}  // namespace FailingAllocator

#endif
