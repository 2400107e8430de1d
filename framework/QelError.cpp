#include "framework/QelError.h"

#include "mex.h"

// Built first, so the standard streams exist for as long as ours do.
std::ios_base::Init ios_base_Init_;

QelError::OutStream qelerr__;
QelError::OutStream qelout__;
QelError::OutStream qeldbg__;

std::string QelError::OutStream::sContext = "";

namespace QelError {

void LogicError(const std::string& text) { mexErrMsgTxt(text.c_str()); }

OutStream::StringBuf::StringBuf()
    : std::stringbuf(std::ios_base::out), mFlushHandler(&LogicError), mFlushCount(0), mContextText() {}

// Pending text is dropped, not delivered: a handler may raise a host error,
// which must not happen while the module unloads.
OutStream::StringBuf::~StringBuf() {}

int OutStream::StringBuf::sync() {
  ++mFlushCount;
  SetFlushHandler(mFlushHandler);
  return 0;
}

FlushHandler OutStream::StringBuf::SetFlushHandler(FlushHandler handler) {
  const std::string pending = str();
  // A lone line end on an empty buffer is not a message.
  if (pending.size() >= 2) {
    const std::string message = mContextText.empty() ? pending : mContextText + ": " + pending;
    if (mFlushHandler != nullptr)
      mFlushHandler(message);
    else if (handler != nullptr)
      handler(message);
  }
  // Reached only when the handler returned: a handler that ends the call or
  // throws leaves the text pending for the next flush.
  str(std::string());
  const FlushHandler previous = mFlushHandler;
  mFlushHandler = handler;
  return previous;
}

OutStream::OutStream() : std::ostream(nullptr), mBuf() { init(&mBuf); }

}  // namespace QelError
