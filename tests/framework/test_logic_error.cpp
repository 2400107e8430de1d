#include <gtest/gtest.h>

#include <string>

#include "framework/QelError.h"
#include "MexHost.h"

namespace {

TEST(LogicErrorTest, RaisesTheTextAsAHostError) {
  try {
    QelError::LogicError("Parameter out of range\n");
    FAIL() << "LogicError returned";
  } catch (const MexHost::HostError& error) {
    EXPECT_EQ(std::string(error.what()), "Parameter out of range\n");
  }
}

TEST(LogicErrorTest, GlobalStreamRaisesAFlushedMessageAndKeepsItForTheNextFlush) {
  qelerr__ << "bad value" << std::flush;
  // The host error ends the delivery, so the stream keeps the text.
  EXPECT_TRUE(qelerr__.bad());
  EXPECT_EQ(qelerr__.Buffer().str(), "bad value");
  qelerr__.clear();
  qelerr__.exceptions(std::ios_base::badbit);
  qelerr__ << '!';
  try {
    qelerr__.flush();
    FAIL() << "flush returned";
  } catch (const MexHost::HostError& error) {
    EXPECT_EQ(std::string(error.what()), "bad value!");
  }
  qelerr__.exceptions(std::ios_base::goodbit);
  qelerr__.clear();
  qelerr__.Buffer().str("");
}

}  // namespace
