// The gateway hands a pending interrupt of the host on as the host's own
// exception. This program stands in for Octave's interrupt state, which the
// module finds at run time in the process, as it finds liboctave's in Octave.
#include "MemCall.h"

#include "HostInterrupt.h"

#include <csignal>
#include <exception>
#include <string>

namespace {

struct InterruptException : std::exception {
  const char* what() const noexcept override { return "interrupt exception"; }
};

int sHandlerCalls = 0;

}  // namespace

extern "C" {
// As Octave's: above 0 an interrupt is pending; the handler throws for it.
std::sig_atomic_t octave_interrupt_state = 0;
volatile std::sig_atomic_t octave_signal_caught = 0;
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

class Interrupt : public MemTest::HostAccounting {
 protected:
  void TearDown() override {
    octave_interrupt_state = 0;
    octave_signal_caught = 0;
    HostAccounting::TearDown();
  }
};

void Request() {
  octave_interrupt_state = 1;
  octave_signal_caught = 1;
}

TEST_F(Interrupt, PendingFollowsTheHostsState) {
  EXPECT_FALSE(HostInterrupt::Pending());
  Request();
  EXPECT_TRUE(HostInterrupt::Pending());
  octave_interrupt_state = -1;  // being handled
  EXPECT_FALSE(HostInterrupt::Pending());
}

TEST_F(Interrupt, ReachesTheHostAsItsOwnExceptionNotAsAMemError) {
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
  EXPECT_EQ(octave_signal_caught, 0) << "the host's signal flag is cleared as octave_quit clears it";
  EXPECT_EQ(octave_interrupt_state, -1);
  EXPECT_FALSE(interrupted.wroteExtraSlot);
  EXPECT_EQ(interrupted.leakedStrings, 0u);

  // Nothing is left half-done for the next call.
  octave_interrupt_state = 0;
  const CallResult after = Mem(2, signal.get(), parms);
  ASSERT_FALSE(after.failed) << after.error;
  EXPECT_EQ(after.OutputValues(0), before.OutputValues(0));
  EXPECT_EQ(after.OutputValues(1), before.OutputValues(1));
}

TEST_F(Interrupt, ArgumentErrorsComeFirstAndACallWithoutChannelsLeavesItToTheHost) {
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
