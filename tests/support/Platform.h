// What the tests need from the C library and differs between Windows and the
// POSIX systems: over-aligned blocks and changing the environment.
#ifndef MEM_TESTS_SUPPORT_PLATFORM_H
#define MEM_TESTS_SUPPORT_PLATFORM_H

#include <cstddef>
#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace TestPlatform {

// A block of at least `size` bytes on an `alignment` boundary (a power of
// two), or nullptr; release it with AlignedFree.
inline void* AlignedAlloc(std::size_t alignment, std::size_t size) {
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
#if defined(_WIN32)
  return _aligned_malloc(rounded ? rounded : alignment, alignment);  // no aligned_alloc in msvcrt
#else
  return std::aligned_alloc(alignment, rounded ? rounded : alignment);
#endif
}

inline void AlignedFree(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

// Sets an environment variable, or removes it when value is nullptr.
inline void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value ? value : "");  // an empty value removes it there
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

}  // namespace TestPlatform

#endif
