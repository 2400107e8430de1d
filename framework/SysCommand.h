// The framework's system commands, each named by its text.
#ifndef MEM_FRAMEWORK_SYS_COMMAND_H
#define MEM_FRAMEWORK_SYS_COMMAND_H

#include <string>

class SysCommand {
 public:
  explicit SysCommand(const std::string& text) : mText(text) {}

  const std::string& Text() const { return mText; }

  static const SysCommand EndOfState;
  static const SysCommand EndOfParameter;
  static const SysCommand Start;
  static const SysCommand Reset;
  static const SysCommand Suspend;

 private:
  std::string mText;
};

#endif
