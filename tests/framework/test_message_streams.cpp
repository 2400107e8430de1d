#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/QelError.h"

namespace {

using QelError::FlushHandler;
using QelError::OutStream;

std::vector<std::string> sFirst, sSecond;
void RecordFirst(const std::string& text) { sFirst.push_back(text); }
void RecordSecond(const std::string& text) { sSecond.push_back(text); }

struct HandlerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void Throw(const std::string& text) { throw HandlerError(text); }

// Fails the first delivery and records the rest, as a host error ends one call
// and the next call flushes again.
int sFailuresLeft = 0;
void FailOnceThenRecord(const std::string& text) {
  if (sFailuresLeft > 0) {
    --sFailuresLeft;
    throw HandlerError(text);
  }
  sFirst.push_back(text);
}

class MessageStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sFirst.clear();
    sSecond.clear();
    stream.Buffer().SetFlushHandler(&RecordFirst);
  }
  std::string Pending() const { return stream.Buffer().str(); }

  OutStream stream;
};

TEST(MessageStreamStateTest, NewStreamIsGoodUntiedAndDeliversToLogicError) {
  OutStream stream;
  EXPECT_TRUE(stream.good());
  EXPECT_EQ(stream.tie(), nullptr);
  EXPECT_EQ(stream.flags(), std::ios_base::dec | std::ios_base::skipws);
  EXPECT_EQ(stream.rdbuf(), &stream.Buffer());
  EXPECT_EQ(stream.Buffer().FlushCount(), 0);
  EXPECT_EQ(stream.Buffer().ContextText(), "");
  EXPECT_EQ(stream.Buffer().str(), "");
  EXPECT_EQ(stream.Buffer().SetFlushHandler(nullptr), &QelError::LogicError);
}

TEST(MessageStreamStateTest, GlobalStreamsStartWithLogicErrorAndNoContext) {
  for (OutStream* global : {&qelerr__, &qelout__, &qeldbg__}) {
    EXPECT_TRUE(global->good());
    EXPECT_EQ(global->Buffer().FlushCount(), 0);
    EXPECT_EQ(global->Buffer().ContextText(), "");
    // Put the handler back: the other tests expect the load-time state.
    const FlushHandler initial = global->Buffer().SetFlushHandler(nullptr);
    EXPECT_EQ(global->Buffer().SetFlushHandler(initial), nullptr);
    EXPECT_EQ(initial, &QelError::LogicError);
  }
  EXPECT_EQ(OutStream::sContext, "");
}

struct DeliveryCase {
  const char* fault;
  std::function<void(std::ostream&)> write;
  std::vector<std::string> delivered;
  int flushes;
};

TEST_F(MessageStreamTest, DeliversWhatWasWrittenBetweenFlushesFromTwoCharactersOn) {
  const DeliveryCase cases[] = {
      {"single character delivered", [](std::ostream& s) { s << 'x' << std::flush; }, {}, 1},
      {"lone line end delivered", [](std::ostream& s) { s << std::endl; }, {}, 1},
      {"two characters dropped", [](std::ostream& s) { s << "ab" << std::flush; }, {"ab"}, 1},
      {"line end trimmed or text lost", [](std::ostream& s) { s << "abc" << std::endl; }, {"abc\n"}, 1},
      {"insertion delivered early",
       [](std::ostream& s) { s << "ab" << 12 << 'c' << std::endl; }, {"ab12c\n"}, 1},
      {"buffer not cleared after delivery",
       [](std::ostream& s) { s << "one" << std::flush << "two" << std::flush; }, {"one", "two"}, 2},
      {"empty second flush delivered", [](std::ostream& s) { s << "abc" << std::endl << std::flush; },
       {"abc\n"}, 2},
      {"short text kept for the next flush",
       [](std::ostream& s) { s << 'x' << std::flush << "yz" << std::flush; }, {"yz"}, 2},
  };
  for (const DeliveryCase& c : cases) {
    OutStream fresh;
    fresh.Buffer().SetFlushHandler(&RecordFirst);
    sFirst.clear();
    c.write(fresh);
    EXPECT_EQ(sFirst, c.delivered) << c.fault;
    EXPECT_EQ(fresh.Buffer().str(), "") << c.fault;
    EXPECT_EQ(fresh.Buffer().FlushCount(), c.flushes) << c.fault;
    EXPECT_TRUE(fresh.good()) << c.fault;
  }
}

TEST_F(MessageStreamTest, WritingAloneDeliversNothing) {
  stream << "a long message without a flush";
  EXPECT_TRUE(sFirst.empty());
  EXPECT_EQ(Pending(), "a long message without a flush");
  EXPECT_EQ(stream.Buffer().FlushCount(), 0);
}

TEST_F(MessageStreamTest, ContextTextPrefixesEveryMessage) {
  stream.Buffer().SetContextText("Filter");
  stream << "abc" << std::endl;
  // The two-character rule looks at the pending text, not the message.
  stream << 'x' << std::flush;
  EXPECT_EQ(sFirst, std::vector<std::string>{"Filter: abc\n"});
}

struct SwapCase {
  const char* fault;
  FlushHandler installed, replacement;
  std::vector<std::string> first, second;  // what each recorder receives
};

TEST_F(MessageStreamTest, SetFlushHandlerDeliversPendingTextToTheOldHandlerFirst) {
  const SwapCase cases[] = {
      {"pending text went to the new handler", &RecordFirst, &RecordSecond, {"abc"}, {"later\n"}},
      {"null old handler did not fall back to the new one", nullptr, &RecordSecond, {}, {"abc", "later\n"}},
      {"null new handler lost the pending text", &RecordFirst, nullptr, {"abc"}, {}},
      {"something delivered with no handler at all", nullptr, nullptr, {}, {}},
      {"same handler reinstalled lost a message", &RecordFirst, &RecordFirst, {"abc", "later\n"}, {}},
  };
  for (const SwapCase& c : cases) {
    OutStream fresh;
    fresh.Buffer().SetFlushHandler(c.installed);
    sFirst.clear();
    sSecond.clear();
    fresh << "abc";
    EXPECT_EQ(fresh.Buffer().SetFlushHandler(c.replacement), c.installed) << c.fault;
    EXPECT_EQ(fresh.Buffer().str(), "") << c.fault;
    EXPECT_EQ(fresh.Buffer().FlushCount(), 0) << c.fault;
    fresh << "later" << std::endl;
    EXPECT_EQ(sFirst, c.first) << c.fault;
    EXPECT_EQ(sSecond, c.second) << c.fault;
  }
}

TEST_F(MessageStreamTest, ThrowingHandlerKeepsTextPendingAndStaysInstalled) {
  stream.Buffer().SetFlushHandler(&Throw);
  stream << "abc";
  EXPECT_THROW(stream.Buffer().SetFlushHandler(&RecordSecond), HandlerError);
  EXPECT_EQ(Pending(), "abc");
  stream.Buffer().str("");
  EXPECT_EQ(stream.Buffer().SetFlushHandler(&RecordFirst), &Throw);
  EXPECT_TRUE(sSecond.empty());
}

TEST_F(MessageStreamTest, FailedDeliveryIsRepeatedWithLaterTextOnTheNextFlush) {
  stream.Buffer().SetFlushHandler(&FailOnceThenRecord);
  sFailuresLeft = 1;
  stream << "abc" << std::flush;
  // The stream takes the exception as a failure of its buffer.
  EXPECT_TRUE(stream.bad());
  EXPECT_EQ(Pending(), "abc");
  EXPECT_TRUE(sFirst.empty());
  stream.clear();
  stream << "de" << std::flush;
  EXPECT_EQ(sFirst, std::vector<std::string>{"abcde"});
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(stream.Buffer().FlushCount(), 2);
}

TEST_F(MessageStreamTest, ThrowingHandlerReachesCallerWhenTheExceptionMaskAsks) {
  stream.Buffer().SetFlushHandler(&Throw);
  stream.exceptions(std::ios_base::badbit);
  stream << "abc";
  EXPECT_THROW(stream.flush(), HandlerError);
  EXPECT_EQ(Pending(), "abc");
  stream.exceptions(std::ios_base::goodbit);
  stream.Buffer().str("");
}

TEST_F(MessageStreamTest, DestroyingAStreamDropsPendingText) {
  {
    OutStream doomed;
    doomed.Buffer().SetFlushHandler(&RecordFirst);
    doomed << "never delivered\n";
  }
  EXPECT_TRUE(sFirst.empty());
}

}  // namespace
