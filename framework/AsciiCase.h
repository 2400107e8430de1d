// Comparison of texts with the case of ASCII letters ignored, as strcasecmp
// compares them in the C locale, for compilers whose library has no
// <strings.h>. Other bytes compare as themselves, whatever the locale.
#ifndef MEM_FRAMEWORK_ASCII_CASE_H
#define MEM_FRAMEWORK_ASCII_CASE_H

namespace AsciiCase {

inline int Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Negative, zero or positive as a sorts before, with or after b.
inline int Compare(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && Lower(*x) == Lower(*y)) {
    ++x;
    ++y;
  }
  return Lower(*x) - Lower(*y);
}

}  // namespace AsciiCase

#endif  // MEM_FRAMEWORK_ASCII_CASE_H
