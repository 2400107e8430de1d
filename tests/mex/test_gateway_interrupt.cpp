// The gateway hands a pending interrupt of the host on as the host's own
// exception. This program stands in for Octave's interrupt state, which the
// module finds at run time in the process, as it finds liboctave's in Octave:
// built twice, with the variables as Octave 7 and 8 declare them and as
// Octave 9 does.
#include "MemCall.h"

#include "HostInterrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>

namespace {

struct InterruptException : std::exception {
  const char* what() const noexcept override { return "interrupt exception"; }
};

int sHandlerCalls = 0;

// MEM_TEST_INTERRUPT_SUITE names the suite of another gateway's build of
// these tests (mem_pooled takes mem's arguments).
#if defined(MEM_TEST_INTERRUPT_SUITE)
#define INTERRUPT_TEST MEM_TEST_INTERRUPT_SUITE
#elif MEM_TEST_OCTAVE9_SIGNAL_LAYOUT
#define INTERRUPT_TEST InterruptAsOctave9
#else
#define INTERRUPT_TEST Interrupt
#endif

#if MEM_TEST_OCTAVE9_SIGNAL_LAYOUT
using InterruptState = std::atomic<int>;
using SignalCaught = volatile std::atomic<bool>;  // one byte
#else
using InterruptState = std::sig_atomic_t;
using SignalCaught = volatile std::sig_atomic_t;  // four bytes
#endif

// The flag as the module finds it by its symbol, followed by bytes that are
// no part of it: a write wider than the flag lands there. (A write starts at
// the symbol's address, so nothing before it is at risk.)
struct SignalCaughtWithSentinel {
  SignalCaught flag{false};
  unsigned char after[8] = {};
};
constexpr unsigned char kSentinel = 0xa5;

}  // namespace

extern "C" {
// As Octave's: above 0 an interrupt is pending; the handler throws for it.
InterruptState octave_interrupt_state{0};
SignalCaughtWithSentinel octave_signal_caught;
void octave_handle_signal() {
  ++sHandlerCalls;
  if (octave_interrupt_state > 0) {
    octave_interrupt_state = -1;
    throw InterruptException();
  }
}
}

namespace {

using MemTest::Mem;
using MemTest::TestSignal;
using MexHost::ArrayPtr;
using MexHost::CallResult;

class INTERRUPT_TEST : public MemTest::HostAccounting {
 protected:
  void TearDown() override {
    octave_interrupt_state = 0;
    octave_signal_caught.flag = false;
    HostAccounting::TearDown();
  }
};

void Request() {
  octave_interrupt_state = 1;
  octave_signal_caught.flag = true;
  std::memset(octave_signal_caught.after, kSentinel, sizeof octave_signal_caught.after);
}

bool SentinelIntact() {
  for (const unsigned char byte : octave_signal_caught.after)
    if (byte != kSentinel) return false;
  return true;
}

TEST_F(INTERRUPT_TEST, PendingFollowsTheHostsState) {
  EXPECT_FALSE(HostInterrupt::Pending());
  Request();
  EXPECT_TRUE(HostInterrupt::Pending());
  octave_interrupt_state = -1;  // being handled
  EXPECT_FALSE(HostInterrupt::Pending());
}

TEST_F(INTERRUPT_TEST, ReachesTheHostAsItsOwnExceptionNotAsAMemError) {
  ArrayPtr signal = TestSignal(200, 8);
  const std::vector<double> parms{6, 0, 0.5, 0.01, 2, 1};
  const CallResult before = Mem(2, signal.get(), parms);
  ASSERT_FALSE(before.failed) << before.error;

  Request();
  const int handlerCalls = sHandlerCalls;
  const CallResult interrupted = Mem(2, signal.get(), parms);
  EXPECT_FALSE(interrupted.failed) << "turned into a host error: " << interrupted.error;
  EXPECT_NE(interrupted.escaped.find("interrupt exception"), std::string::npos) << interrupted.escaped;
  EXPECT_EQ(sHandlerCalls, handlerCalls + 1);
  EXPECT_FALSE(bool(octave_signal_caught.flag)) << "the host's signal flag is cleared as octave_quit clears it";
  EXPECT_TRUE(SentinelIntact()) << "a write wider than the host's " << sizeof(SignalCaught) << "-byte flag";
  EXPECT_EQ(int(octave_interrupt_state), -1);
  EXPECT_FALSE(interrupted.wroteExtraSlot);
  EXPECT_EQ(interrupted.leakedStrings, 0u);

  // Nothing is left half-done for the next call.
  octave_interrupt_state = 0;
  const CallResult after = Mem(2, signal.get(), parms);
  ASSERT_FALSE(after.failed) << after.error;
  EXPECT_EQ(after.OutputValues(0), before.OutputValues(0));
  EXPECT_EQ(after.OutputValues(1), before.OutputValues(1));
}

TEST_F(INTERRUPT_TEST, ArgumentErrorsComeFirstAndACallWithoutChannelsLeavesItToTheHost) {
  Request();
  ArrayPtr signal = TestSignal(10, 2);
  const CallResult error = Mem(1, signal.get(), {10, 0, 0.5, 0.1, 1});
  EXPECT_TRUE(error.failed);
  EXPECT_EQ(error.error, "The number of input samples must exceed the model order.");
  ArrayPtr noChannels = MexHost::Double(10, 0);
  const CallResult empty = Mem(1, noChannels.get(), {2, 0, 0.5, 0.1, 1});
  EXPECT_TRUE(empty.Clean()) << empty.Faults();
  EXPECT_FALSE(empty.failed);
  EXPECT_TRUE(HostInterrupt::Pending()) << "still pending for the host to handle";
}

}  // namespace
