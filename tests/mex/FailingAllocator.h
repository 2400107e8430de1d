// Replaced global allocation functions that can be told to fail once.
#ifndef MEM_TESTS_MEX_FAILINGALLOCATOR_H
#define MEM_TESTS_MEX_FAILINGALLOCATOR_H

#include <cstddef>

namespace FailingAllocator {

enum class Failure { None, BadAlloc, StandardException, CString, Integer };

// Which threads' allocations may fail.
enum class On { AnyThread, OtherThreads };

// The first allocation of at least `threshold` bytes after this call throws:
// std::bad_alloc, std::length_error, a C string or an int. With
// On::OtherThreads only a thread other than the one calling Arm fails.
void Arm(Failure failure, std::size_t threshold, On on = On::AnyThread);
// The allocation after the next `skip` allocations of the module throws:
// the module's own, wherever they are made, none of the host's (see
// MexHost::InHostCode).
void ArmNth(Failure failure, std::size_t skip, On on = On::AnyThread);
// The module's allocations since the last Arm or ArmNth.
std::size_t Allocations();
// Whether the armed failure has happened.
bool Fired();
// The largest allocation since the last Arm (or ResetLargest).
std::size_t Largest();
void ResetLargest();

}  // namespace FailingAllocator

#endif
