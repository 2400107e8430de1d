// The framework's string type: a std::string with no data of its own.
#ifndef MEM_FRAMEWORK_ENCODED_STRING_H
#define MEM_FRAMEWORK_ENCODED_STRING_H

#include <string>

class EncodedString : public std::string {
 public:
  EncodedString() {}
  EncodedString(const char* text) : std::string(text) {}
  EncodedString(const std::string& text) : std::string(text) {}
  EncodedString(const EncodedString&) = default;
  EncodedString& operator=(const EncodedString&) = default;
};

#endif
