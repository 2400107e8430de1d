// The framework's message streams. Whatever is written between two flushes is
// one message, handed to the stream's flush handler when the stream is flushed.
#ifndef MEM_FRAMEWORK_QEL_ERROR_H
#define MEM_FRAMEWORK_QEL_ERROR_H

// Not <iostream>: this unit defines its own stream initialisation object.
#include <ostream>
#include <sstream>
#include <string>

namespace QelError {

// Receives each delivered message; null means no handler is installed.
typedef void (*FlushHandler)(const std::string&);

// Raises the message as a host error; inside a host call it does not return.
void LogicError(const std::string& text);

class OutStream : public std::ostream {
 public:
  class StringBuf : public std::stringbuf {
   public:
    StringBuf();
    ~StringBuf() override;

    // Delivers the pending text, clears the buffer, installs the handler and
    // returns the previous one.
    FlushHandler SetFlushHandler(FlushHandler handler);

    int FlushCount() const { return mFlushCount; }
    const std::string& ContextText() const { return mContextText; }
    void SetContextText(const std::string& text) { mContextText = text; }

   protected:
    int sync() override;

   private:
    FlushHandler mFlushHandler;
    int mFlushCount;
    std::string mContextText;
  };

  OutStream();

  StringBuf& Buffer() { return mBuf; }
  const StringBuf& Buffer() const { return mBuf; }

  static std::string sContext;

 private:
  StringBuf mBuf;
};

}  // namespace QelError

extern QelError::OutStream qelerr__;
extern QelError::OutStream qelout__;
extern QelError::OutStream qeldbg__;

#endif
