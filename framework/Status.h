// The framework's status: a text and a numeric code.
#ifndef MEM_FRAMEWORK_STATUS_H
#define MEM_FRAMEWORK_STATUS_H

#include <string>

class Status {
 public:
  Status(const std::string& text, int code) : mText(text), mCode(code) {}

  const std::string& Text() const { return mText; }
  int Code() const { return mCode; }

  static const Status Fail;

 private:
  std::string mText;
  int mCode;
};

#endif
