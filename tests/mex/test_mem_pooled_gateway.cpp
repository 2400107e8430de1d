// mem_pooled(signal, parms, level) called through our host as MATLAB would
// call it: its argument checks with their identifiers, the outputs' shapes
// and which are computed, N-D signals, and the values against the engine's
// own pooled call, bit for bit, on every path and thread count.
#include "MemCall.h"

#include "CallOptions.h"
#include "ChannelGroups.h"
#include "SimdPath.h"
#include "engine/Engine.h"
#include "tests/support/Platform.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using MemTest::TestSignal;
using MexHost::ArrayPtr;
using MexHost::CallResult;

namespace {

const double cNaN = std::numeric_limits<double>::quiet_NaN();
const double cInf = std::numeric_limits<double>::infinity();

// The usage text is compared in full, since the expected argument errors are built as a leading
// sentence plus this string. A change to a single space or line break in the module's text must
// therefore be made here too.
const std::string cUsage =
    " -- The calling syntax is:\n"
    "[spectrum, frequencies, lower, upper, logse] = mem_pooled(signal, parms, level)\n"
    " with <signal> having dimensions samples x channels x trials (NaN samples are gaps;\n"
    " trials of unequal lengths padded with NaN to the longest),\n"
    " with <spectrum>, <lower>, <upper> and <logse> having dimensions bins x channels,\n"
    " with <level> the coverage of the intervals (optional, between 0 and 1; defaults to 0.95), and\n"
    " with <parms> being mem's vector of parameter values:\n"
    " model order,\n"
    " first bin center,\n"
    " last bin center,\n"
    " bin width,\n"
    " evaluations per bin,\n"
    " detrend option (optional, 0: none, 1: mean, 2: linear; defaults to none),\n"
    " sampling rate (optional, defaults to 1)";

class MemPooled : public MemTest::DefaultSettings {};

// samples x channels x trials of TestSignal's values, optionally with NaN gaps.
ArrayPtr Trials(std::size_t samples, std::size_t channels, std::size_t trials, bool gaps = false) {
  // TestSignal gives a matrix of channels x trials columns, which is then taken as three
  // dimensions without moving a value. Storage is by column, so trial t's channel c (both from 0)
  // is column t * channels + c. With 3 channels, trial 1's channel 2 is column 5.
  std::vector<double> values = MexHost::Values(TestSignal(samples, channels * trials).get());
  // Two kinds of gap: single samples scattered at places that differ from column to column, and a
  // run of two a third of the way down every column. With 50 samples, rows 16 and 17 are NaN in
  // all columns, while the scattered ones fall on rows 0, 23 and 46 of column 0 but rows 9 and 32
  // of column 1 (counted from 0).
  if (gaps)
    for (std::size_t i = 0; i < values.size(); ++i)
      if ((i * 7 + i / samples) % 23 == 0 || (i % samples >= samples / 3 && i % samples < samples / 3 + 2))
        values[i] = cNaN;
  return MexHost::Full(mxDOUBLE_CLASS, {samples, channels, trials}, values);
}

// Leaves the level out altogether, so the call has two arguments and the module's default applies.
// The parameter array is owned here and must live until the call returns, because the argument
// list holds bare pointers.
CallResult Pooled(int nlhs, const mxArray* signal, const std::vector<double>& parms) {
  ArrayPtr parmArray = MexHost::Row(parms);
  return MexHost::Call(nlhs, {signal, parmArray.get()});
}

// Passes the level as a 1 x 1 array in third place. It is passed whatever nlhs is, so a test can
// give a level without asking for the intervals.
CallResult Pooled(int nlhs, const mxArray* signal, const std::vector<double>& parms, double level) {
  ArrayPtr parmArray = MexHost::Row(parms);
  ArrayPtr levelArray = MexHost::Row({level});
  return MexHost::Call(nlhs, {signal, parmArray.get(), levelArray.get()});
}

// Slot 0 is required whatever nlhs was, since the host gets a first output even when none is asked
// for. The function returns void because ASSERT macros need that, and a failed ASSERT leaves only
// this function: the calling test goes on.
void ExpectSuccess(const CallResult& result) {
  EXPECT_TRUE(result.Clean()) << result.Faults();
  ASSERT_FALSE(result.failed) << result.error;
  ASSERT_NE(result.Output(0), nullptr);
}

// Compares bytes rather than values: NaNs of the same bits count as equal, which == would deny,
// and 0.0 differs from -0.0, which == would miss. The sizes are compared first, and empty vectors
// never reach memcmp, as their data() may be null.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// What the engine's pooled call gives for these samples: the spectrum, the
// bin centres, and lower, upper and logse when `intervals`.
struct Expected {
  // Indexed as the gateway's output slots are, so that outputs[slot] can be held against
  // OutputValues(slot). Slots 2 to 4 stay empty when the intervals were not computed.
  std::vector<double> outputs[5];
};

// Reads the same mxArray the gateway is given and calls the engine directly, so a difference in
// the results comes from the gateway's handling of its arguments or outputs.
Expected EngineResult(const mxArray* signal, const std::vector<double>& parms, double level, bool intervals) {
  const mwSize* dims = mxGetDimensions(signal);
  std::size_t trials = 1;
  // The trial count is the product of all dimensions after the second: 30 x 2 x 3 x 2 gives 6
  // trials. A plain matrix has no such dimension and keeps the starting value of 1.
  for (std::size_t d = 2; d < mxGetNumberOfDimensions(signal); ++d) trials *= dims[d];
  const std::size_t channels = dims[1];
  const Engine::SpectrumCall call(Engine::ParametersFromVector(parms.data(), parms.size()), dims[0], channels,
                                  Engine::Pooling{trials}, Engine::Jackknife{level});
  const std::size_t bins = call.NumBins();
  Expected expected;
  // One column of bins for each channel, and the storage must have its full size before Compute
  // writes through the pointer.
  expected.outputs[0].resize(bins * channels);
  for (std::size_t i = 0; i < bins; ++i) expected.outputs[1].push_back(call.Frequency(i));
  // Without the intervals the shorter form of Compute is used, though the call object holds a
  // level all the same. The caller can thus check that asking for the intervals leaves the
  // spectrum unchanged.
  if (!intervals) {
    call.Compute(mxGetPr(signal), expected.outputs[0].data());
    return expected;
  }
  // Sized before the pointers below are taken, since a later resize could move the storage and
  // leave them dangling.
  for (int i = 2; i < 5; ++i) expected.outputs[i].resize(bins * channels);
  Engine::IntervalOutputs bounds;
  bounds.lower = expected.outputs[2].data();
  bounds.upper = expected.outputs[3].data();
  bounds.logStandardError = expected.outputs[4].data();
  call.Compute(mxGetPr(signal), expected.outputs[0].data(), bounds);
  return expected;
}

// ---- Argument checks --------------------------------------------------------

std::string IdentifierFor(const std::string& message) {
  const struct {
    const char* start;
    const char* identifier;
  } kinds[] = {
      {"Two or three input arguments", "mem_pooled:usage"},
      {"Too many output arguments", "mem_pooled:usage"},
      {"Expected real double input signal", "mem_pooled:signalType"},
      {"The input signal is sparse", "mem_pooled:signalType"},
      {"The number of input samples", "mem_pooled:signalLength"},
      {"Channel ", "mem_pooled:signalLength"},
      {"MEM_", "mem_pooled:settings"},
  };
  // rfind with position 0 can match only at the very start of the message, which makes it a prefix
  // test.
  for (const auto& kind : kinds)
    if (message.rfind(kind.start, 0) == 0) return kind.identifier;
  // Everything else counts as a parameter error, the errors about the level included, and so does
  // the message that the trials hold more samples than can be counted.
  return "mem_pooled:parameters";
}

// Several cases carry two faults at once, and the message that comes back shows which check runs
// first: input count, output count, signal, parameter type and count, then the sample count before
// the bin width, and the parameters' ranges before the level. Moving a check in the gateway shows
// up here as the other fault's message.
TEST_F(MemPooled, BadArgumentsGiveTheirMessageAndIdentifierBeforeAnyStorage) {
  ArrayPtr signal = Trials(16, 2, 2);
  ArrayPtr parms = MexHost::Row({4, 0, 0.5, 0.1, 1});
  ArrayPtr level = MexHost::Row({0.9});
  ArrayPtr shortParms = MexHost::Row({4, 0, 0.5, 0.1});
  ArrayPtr noParms = MexHost::Double(0, 0);
  ArrayPtr int32Signal = MexHost::Int32(16, 2);
  ArrayPtr singleSignal = MexHost::Full(mxSINGLE_CLASS, {16, 2, 2});
  ArrayPtr logicalSignal = MexHost::Full(mxLOGICAL_CLASS, {16, 2, 2});
  ArrayPtr complexSignal = MexHost::Complex(mxDOUBLE_CLASS, {16, 2, 2}, {}, {});
  ArrayPtr cellSignal = MexHost::Opaque(mxCELL_CLASS, {1, 1});
  ArrayPtr text = MexHost::String("abc");
  ArrayPtr sparseSignal = MexHost::SparseOf(mxDOUBLE_CLASS, 2, 2, {1, 0, 0, 2});
  ArrayPtr int32Parms = MexHost::Int32(1, 5, {4, 0, 1, 1, 1});
  ArrayPtr complexParms = MexHost::ComplexDouble(1, 5, {4, 0, 0.5, 0.1, 1}, {1, 0, 0, 0, 0});
  ArrayPtr sparseParms = MexHost::SparseOf(mxDOUBLE_CLASS, 1, 5, {4, 0, 0.5, 0.1, 1});
  ArrayPtr int32Level = MexHost::Int32(1, 1, {1});
  ArrayPtr singleLevel = MexHost::Full(mxSINGLE_CLASS, {1, 1}, {0.9});
  // The imaginary part is zero, yet the level must be refused: what counts is that the array is
  // stored as complex, not the values in it.
  ArrayPtr complexLevel = MexHost::ComplexDouble(1, 1, {0.9}, {0});
  ArrayPtr twoLevels = MexHost::Row({0.9, 0.95});
  ArrayPtr charLevel = MexHost::String("0.9");
  ArrayPtr cellLevel = MexHost::Opaque(mxCELL_CLASS, {1, 1});
  ArrayPtr sparseLevel = MexHost::SparseOf(mxDOUBLE_CLASS, 1, 1, {0.9});
  // 3 samples in each of 2 trials make 6 in all. Order 6 is refused because the order must lie
  // below the total over the trials, not below the length of one trial.
  ArrayPtr sixSamples = MexHost::Full(mxDOUBLE_CLASS, {3, 1, 2});
  // Both this array and the next hold no sample at all, 10 x 0 and 0 x 5 over the trials, so even
  // model order 0 is refused.
  ArrayPtr noTrial = MexHost::Full(mxDOUBLE_CLASS, {10, 2, 0});
  ArrayPtr noSample = MexHost::Full(mxDOUBLE_CLASS, {0, 2, 5});
  // Empty, with 2^64 trials of two samples: the count must not wrap round to 0.
  ArrayPtr uncountable = MexHost::Full(mxDOUBLE_CLASS, {2, 0, std::size_t(1) << 32, std::size_t(1) << 32});
  // The same huge dimensions followed by a 0, so the true trial count is 0. The expected message
  // is the one for too few samples: an overflow met part of the way through the product must not
  // decide the outcome.
  ArrayPtr uncountableNone = MexHost::Full(mxDOUBLE_CLASS, {2, 0, std::size_t(1) << 32, std::size_t(1) << 32, 0});
  // Owns the arrays made by row. The cases hold bare pointers to them, so they must outlive the
  // loop at the end of the test.
  std::vector<ArrayPtr> keep;
  const auto row = [&](const std::vector<double>& values) {
    keep.push_back(MexHost::Row(values));
    return static_cast<const mxArray*>(keep.back().get());
  };
  // Faults in the number, type or count of the arguments carry the usage text after their
  // sentence. The errors for a value out of range, and those for a sparse argument, stand alone.
  const std::string sig = "Expected real double input signal" + cUsage;
  const std::string par = "Expected real double parameter vector" + cUsage;
  const std::string five = "Expected at least 5 MEM parameter values" + cUsage;
  const std::string lev = "Expected a real double scalar level" + cUsage;
  const std::string nargs = "Two or three input arguments required" + cUsage;
  const std::string range = "The level of the intervals must lie between 0 and 1.";
  const std::string samples = "The number of input samples must exceed the model order.";
  // The arguments go to the host as listed, with nlhs as the number of outputs asked for. A bad
  // level is refused even at nlhs 1, where no interval would be computed. For the evaluation grid,
  // centres from 0 to 0.5 in steps of 0.001 are 501 bins, and 200000 evaluations in each make
  // 100200000 points, above the limit of 67108864.
  struct Case {
    const char* fault;
    int nlhs;
    std::vector<const mxArray*> arguments;
    std::string message;
  } cases[] = {
      {"no arguments", 1, {}, nargs},
      {"one argument", 1, {signal.get()}, nargs},
      {"four arguments", 1, {signal.get(), parms.get(), level.get(), level.get()}, nargs},
      {"input count checked before the output count", 6, {signal.get()}, nargs},
      {"six outputs", 6, {signal.get(), parms.get()}, "Too many output arguments" + cUsage},
      {"output count checked before the signal", 6, {int32Signal.get(), shortParms.get()},
       "Too many output arguments" + cUsage},
      {"int32 signal", 1, {int32Signal.get(), parms.get()}, sig},
      {"single signal", 1, {singleSignal.get(), parms.get()}, sig},
      {"logical signal", 1, {logicalSignal.get(), parms.get()}, sig},
      {"complex signal", 1, {complexSignal.get(), parms.get()}, sig},
      {"cell signal", 1, {cellSignal.get(), parms.get()}, sig},
      {"character signal", 1, {text.get(), parms.get()}, sig},
      {"signal checked before the parameters", 1, {int32Signal.get(), text.get()}, sig},
      {"sparse signal read as full", 1, {sparseSignal.get(), parms.get()},
       "The input signal is sparse: pass full(signal)."},
      {"sparse signal checked before the parameter type", 1, {sparseSignal.get(), int32Parms.get()},
       "The input signal is sparse: pass full(signal)."},
      {"int32 parameters", 1, {signal.get(), int32Parms.get()}, par},
      {"complex parameters", 1, {signal.get(), complexParms.get()}, par},
      {"character parameters", 1, {signal.get(), text.get()}, par},
      {"sparse parameters read as full", 1, {signal.get(), sparseParms.get()},
       "The parameter vector is sparse: pass full(parms)."},
      {"four parameters", 1, {signal.get(), shortParms.get()}, five},
      {"no parameters", 1, {signal.get(), noParms.get()}, five},
      {"parameter count checked before the sample count", 1, {noSample.get(), shortParms.get()}, five},
      {"int32 level", 1, {signal.get(), parms.get(), int32Level.get()}, lev},
      {"single level", 1, {signal.get(), parms.get(), singleLevel.get()}, lev},
      {"complex level", 1, {signal.get(), parms.get(), complexLevel.get()}, lev},
      {"two levels", 1, {signal.get(), parms.get(), twoLevels.get()}, lev},
      {"character level", 3, {signal.get(), parms.get(), charLevel.get()}, lev},
      {"cell level", 3, {signal.get(), parms.get(), cellLevel.get()}, lev},
      {"sparse level read as full", 3, {signal.get(), parms.get(), sparseLevel.get()},
       "The level is sparse: pass full(level)."},
      {"parameters checked before the level", 1, {signal.get(), shortParms.get(), charLevel.get()}, five},
      {"level 0 without intervals", 1, {signal.get(), parms.get(), row({0})}, range},
      {"level 1", 3, {signal.get(), parms.get(), row({1})}, range},
      {"negative level", 5, {signal.get(), parms.get(), row({-0.5})}, range},
      {"level as a percentage", 3, {signal.get(), parms.get(), row({95})}, range},
      {"NaN level", 3, {signal.get(), parms.get(), row({cNaN})}, range},
      {"infinite level", 3, {signal.get(), parms.get(), row({cInf})}, range},
      {"parameter range checked before the level", 3, {signal.get(), row({4, 0, 0.5, 0.1, 1, 3}), row({2})},
       "Unknown detrend option."},
      {"order at all the trials' samples", 1, {sixSamples.get(), row({6, 0, 0.5, 0.1, 1})}, samples},
      {"no trial", 1, {noTrial.get(), row({0, 0, 0.5, 0.1, 1})}, samples},
      {"no sample in any trial", 1, {noSample.get(), row({0, 0, 0.5, 0.1, 1})}, samples},
      {"trial count wrapped round", 1, {uncountable.get(), row({0, 0, 0.5, 0.1, 1})},
       "The trials hold more samples than can be counted."},
      {"no trial after an uncountable count", 1, {uncountableNone.get(), row({0, 0, 0.5, 0.1, 1})}, samples},
      {"sample count checked before the width", 1, {sixSamples.get(), row({6, 0, 0.5, 0, 1})}, samples},
      {"width 0", 1, {signal.get(), row({4, 0, 0.5, 0, 1})},
       "Bin width must be between 0 and half the sampling rate."},
      {"negative order", 1, {signal.get(), row({-1, 0, 0.5, 0.1, 1})},
       "Model order must be between 0 and 2147483647."},
      {"absurd evaluation grid", 3, {signal.get(), row({4, 0, 0.5, 0.001, 200000})},
       "Too many evaluation points: bins times evaluations per bin must not exceed 67108864."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const CallResult result = MexHost::Call(c.nlhs, c.arguments);
    EXPECT_TRUE(result.Clean()) << result.Faults();
    // Stops the test at the first case that is accepted, since there is then no error text to
    // compare.
    ASSERT_TRUE(result.failed) << "expected the error: " << c.message;
    EXPECT_EQ(result.error, c.message);
    EXPECT_EQ(result.identifier, IdentifierFor(c.message));
    EXPECT_EQ(result.arraysCreated, 0u) << "storage acquired before an argument check";
    EXPECT_TRUE(result.printed.empty());
  }
}

TEST_F(MemPooled, SettingsFromTheEnvironmentAreCheckedAsMemChecksThem) {
  ArrayPtr signal = Trials(16, 2, 2);
  TestPlatform::SetEnvironment("MEM_SIMD", "fastest");
  CallResult result = Pooled(3, signal.get(), {4, 0, 0.5, 0.1, 1});
  ASSERT_TRUE(result.failed);
  // The message quotes the value found and lists the accepted names, so a new path name must be
  // added here as well.
  EXPECT_EQ(result.error, "Unknown MEM_SIMD value 'fastest': expected auto, scalar, sse2, avx2, avx512 or neon.");
  EXPECT_EQ(result.identifier, "mem_pooled:settings");
  EXPECT_EQ(result.arraysCreated, 0u);
  // The bad MEM_SIMD is taken back first, so that the second call can fail only on MEM_THREADS.
  TestPlatform::SetEnvironment("MEM_SIMD", nullptr);
  TestPlatform::SetEnvironment("MEM_THREADS", "0");
  result = Pooled(1, signal.get(), {4, 0, 0.5, 0.1, 1});
  ASSERT_TRUE(result.failed);
  EXPECT_EQ(result.error, "MEM_THREADS must be unset or a whole number from 1 to 1024.");
  EXPECT_EQ(result.identifier, "mem_pooled:settings");
}

// The jackknife needs two segments in every channel that has a sample; only
// a call that asks for the intervals needs them.
TEST_F(MemPooled, OneSegmentIsAnErrorOnlyWhenTheIntervalsAreAskedFor) {
  const std::vector<double> parms{4, 0, 0.5, 0.1, 1};
  // Both channels have one unbroken trial, and the error names the first of them.
  ArrayPtr single = Trials(40, 2, 1);
  std::vector<double> values = MexHost::Values(Trials(20, 3, 2).get());
  // Column 1 * 3 + 1 = 4, values 80 to 99. Channel 2 is left with its first trial as its one
  // segment, while channel 1 keeps two, so the error must name channel 2 and not simply the first
  // channel.
  for (std::size_t i = 0; i < 20; ++i) values[(1 * 3 + 1) * 20 + i] = cNaN;  // channel 2, trial 2
  // i / 20 is the trial and i % 20 the sample, which covers columns 2 and 5. A channel without any
  // sample has no segment, and that must not be reported as having one.
  for (std::size_t i = 0; i < 40; ++i) values[(i / 20 * 3 + 2) * 20 + i % 20] = cNaN;  // channel 3: no sample
  ArrayPtr secondAlone = MexHost::Full(mxDOUBLE_CLASS, {20, 3, 2}, values);
  const auto one = [](int channel) {
    return "Channel " + std::to_string(channel) +
           " has one segment: the jackknife needs at least two (trials, or runs of samples between NaNs).";
  };
  // Any of the outputs lower, upper and logse needs the jackknife, so the error must come from
  // nlhs 3 on and not only when all five are asked for.
  for (int nlhs : {3, 4, 5}) {
    SCOPED_TRACE(nlhs);
    for (const auto& c : {std::make_pair(single.get(), one(1)), std::make_pair(secondAlone.get(), one(2))}) {
      const CallResult result = Pooled(nlhs, c.first, parms, 0.9);
      EXPECT_TRUE(result.Clean()) << result.Faults();
      ASSERT_TRUE(result.failed);
      EXPECT_EQ(result.error, c.second);
      EXPECT_EQ(result.identifier, "mem_pooled:signalLength");
      EXPECT_EQ(result.outputs[0], nullptr);
    }
  }
  // The same signals succeed when at most the spectrum and frequencies are wanted, and a level
  // given along with them does not bring the requirement back.
  for (int nlhs : {0, 1, 2}) {
    ExpectSuccess(Pooled(nlhs, single.get(), parms, 0.9));
    ExpectSuccess(Pooled(nlhs, secondAlone.get(), parms));
  }
}

TEST_F(MemPooled, VersionRequestPrintsTheReportAndReturnsNothing) {
  // In capitals, to show that the case of the request does not matter. It is tried both as the
  // only argument, where the input count would otherwise be an error, and in the place of the
  // parameters.
  ArrayPtr request = MexHost::String("--VERSION");
  ArrayPtr signal = Trials(16, 2, 2);
  for (const std::vector<const mxArray*>& arguments :
       {std::vector<const mxArray*>{request.get()}, std::vector<const mxArray*>{signal.get(), request.get()}}) {
    const CallResult report = MexHost::Call(0, arguments);
    EXPECT_TRUE(report.Clean()) << report.Faults();
    EXPECT_FALSE(report.failed) << report.error;
    // Only the start is compared, because the version that follows changes from build to build.
    EXPECT_EQ(report.printed.rfind("mem_pooled Norvane mex file:\n Version: ", 0), 0u) << report.printed;
    // A single print call means the report reaches the host in one piece.
    EXPECT_EQ(report.printCalls, 1);
    EXPECT_EQ(report.arraysCreated, 0u);
  }
}

// ---- Outputs ------------------------------------------------------------------

// Each output slot holds what the engine's call gives, and only the slots
// asked for are made; lower, upper and logse are the engine's intervals at
// the level given (none or empty: 0.95).
TEST_F(MemPooled, OutputsAreTheEnginesPooledCallBitForBit) {
  const std::vector<double> parms{6, 0.02, 0.48, 0.03, 3, 1, 2};
  for (bool gaps : {false, true}) {
    SCOPED_TRACE(gaps ? "trials with gaps" : "trials");
    ArrayPtr signal = Trials(50, 3, 4, gaps);
    const Expected plain = EngineResult(signal.get(), parms, 0.95, false);
    const Expected withIntervals = EngineResult(signal.get(), parms, 0.95, true);
    const Expected at80 = EngineResult(signal.get(), parms, 0.8, true);
    // Asking for the intervals must not change the spectrum by a single bit. The comparisons below
    // may then take slot 0 from whichever engine result fits the call.
    ASSERT_TRUE(SameBits(plain.outputs[0], withIntervals.outputs[0]));
    const std::size_t bins = plain.outputs[1].size();
    // The last centre is 0.02 + 15 * 0.03 = 0.47. One more would lie at 0.50, beyond the 0.48
    // asked for, so there are 16 bins and the range is not a whole number of widths.
    ASSERT_EQ(bins, 16u);
    ArrayPtr parmArray = MexHost::Row(parms);
    ArrayPtr empty = MexHost::Double(0, 0);
    // A scalar with three dimensions: the level is judged by its number of elements, not by its
    // shape.
    ArrayPtr level80 = MexHost::Full(mxDOUBLE_CLASS, {1, 1, 1}, {0.8});
    for (int nlhs = 0; nlhs <= 5; ++nlhs) {
      SCOPED_TRACE("nlhs " + std::to_string(nlhs));
      struct Variant {
        const char* name;
        std::vector<const mxArray*> arguments;
        // For nlhs below 3 this is the result without intervals, whose slots 2 to 4 are empty. The
        // loop below never reaches those slots in that case.
        const Expected* expected;
      } variants[] = {
          {"no level", {signal.get(), parmArray.get()}, nlhs >= 3 ? &withIntervals : &plain},
          {"empty level", {signal.get(), parmArray.get(), empty.get()}, nlhs >= 3 ? &withIntervals : &plain},
          {"level 0.8", {signal.get(), parmArray.get(), level80.get()}, nlhs >= 3 ? &at80 : &plain},
      };
      for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const CallResult result = MexHost::Call(nlhs, v.arguments);
        ExpectSuccess(result);
        // With nlhs 0 the host still gets one output, the spectrum, so slot 0 is checked there
        // too.
        const std::size_t slots = static_cast<std::size_t>(std::max(nlhs, 1));
        EXPECT_EQ(result.arraysCreated, slots) << "an output made that was not asked for";
        for (std::size_t slot = 0; slot < slots; ++slot) {
          const mxArray* output = result.Output(slot);
          ASSERT_NE(output, nullptr) << "slot " << slot;
          EXPECT_EQ(mxGetM(output), bins);
          // The frequencies are one column shared by all channels; the other outputs have a column
          // for each of the 3.
          EXPECT_EQ(mxGetN(output), slot == 1 ? 1u : 3u);
          EXPECT_TRUE(SameBits(result.OutputValues(slot), v.expected->outputs[slot])) << "slot " << slot;
        }
      }
    }
    // The intervals lie about the spectrum, wider at a higher level.
    for (std::size_t i = 0; i < withIntervals.outputs[0].size(); ++i) {
      const double s = withIntervals.outputs[0][i];
      // The bounds must nest strictly: lower at 0.95, lower at 0.8, spectrum, upper at 0.8, upper
      // at 0.95. Swapped outputs or a level that is ignored would break the chain.
      EXPECT_TRUE(withIntervals.outputs[2][i] < at80.outputs[2][i] && at80.outputs[2][i] < s &&
                  s < at80.outputs[3][i] && at80.outputs[3][i] < withIntervals.outputs[3][i])
          << "value " << i;
    }
  }
}

// One trial without NaN is mem's fit: the pooled spectrum of any matrix is mem's.
TEST_F(MemPooled, OneTrialWithoutGapsIsMemsSpectrum) {
  ArrayPtr signal = TestSignal(64, 3);
  const std::vector<double> parms{8, 0, 0.5, 0.05, 2, 2};
  const CallResult result = Pooled(2, signal.get(), parms);
  ExpectSuccess(result);
  // Built without Pooling or Jackknife, which is the engine's plain call, and given the same
  // samples and parameters.
  const Engine::SpectrumCall mem(Engine::ParametersFromVector(parms.data(), parms.size()), 64, 3);
  std::vector<double> spectrum(mem.NumBins() * 3);
  mem.Compute(mxGetPr(signal.get()), spectrum.data());
  EXPECT_TRUE(SameBits(result.OutputValues(0), spectrum));
}

// Every dimension after the second counts trials; the parameters are read
// flat; no channel gives bins x 0 outputs, intervals too.
TEST_F(MemPooled, NDimensionalSignalsPoolEveryTrailingDimension) {
  // The same 360 values in the same order serve every shape below, so only the reading of the
  // dimensions can make the results differ. The gaps make the bounds between trials matter as
  // well.
  const std::vector<double> samples = MexHost::Values(Trials(30, 2, 6, true).get());
  const std::vector<double> parmValues{5, 0.05, 0.45, 0.1, 2, 1};
  ArrayPtr threeD = MexHost::Full(mxDOUBLE_CLASS, {30, 2, 6}, samples);
  ArrayPtr parmRow = MexHost::Row(parmValues);
  const CallResult expected = MexHost::Call(5, {threeD.get(), parmRow.get()});
  ExpectSuccess(expected);
  struct Case {
    const char* fault;
    std::vector<std::size_t> signalDimensions;
    std::vector<std::size_t> parmDimensions;
  } cases[] = {
      {"fourth dimension not trials", {30, 2, 3, 2}, {1, 6}},
      {"fifth dimension not trials", {30, 2, 1, 3, 2}, {1, 6}},
      {"trailing singleton mishandled", {30, 2, 6, 1}, {1, 6}},
      {"parameter column misread", {30, 2, 6}, {6, 1}},
      {"3-D parameters misread", {30, 2, 6}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ArrayPtr signal = MexHost::Full(mxDOUBLE_CLASS, c.signalDimensions, samples);
    ArrayPtr parms = MexHost::Full(mxDOUBLE_CLASS, c.parmDimensions, parmValues);
    const CallResult result = MexHost::Call(5, {signal.get(), parms.get()});
    ExpectSuccess(result);
    for (std::size_t slot = 0; slot < 5; ++slot) {
      EXPECT_EQ(mxGetM(result.Output(slot)), mxGetM(expected.Output(slot)));
      EXPECT_EQ(mxGetN(result.Output(slot)), mxGetN(expected.Output(slot)));
      EXPECT_TRUE(SameBits(result.OutputValues(slot), expected.OutputValues(slot))) << "slot " << slot;
    }
  }
  // The trials of 2 channels x 6 are not 12 channels of one trial.
  ArrayPtr asChannels = MexHost::Full(mxDOUBLE_CLASS, {30, 12}, samples);
  // As a matrix, the same values are 12 channels of one trial each and must give 12 columns of
  // spectrum, not 2.
  const CallResult wide = MexHost::Call(1, {asChannels.get(), parmRow.get()});
  ExpectSuccess(wide);
  EXPECT_EQ(mxGetN(wide.Output(0)), 12u);

  // No channels, as three dimensions, as a matrix and as four. All five outputs are asked for:
  // with no channel present, none can lack the two segments the jackknife needs.
  for (const std::vector<std::size_t>& dimensions :
       {std::vector<std::size_t>{30, 0, 3}, std::vector<std::size_t>{30, 0}, std::vector<std::size_t>{30, 0, 3, 2}}) {
    ArrayPtr none = MexHost::Full(mxDOUBLE_CLASS, dimensions);
    const CallResult empty = MexHost::Call(5, {none.get(), parmRow.get()});
    ExpectSuccess(empty);
    for (std::size_t slot = 0; slot < 5; ++slot) {
      EXPECT_EQ(mxGetM(empty.Output(slot)), mxGetM(expected.Output(slot)));
      EXPECT_EQ(mxGetN(empty.Output(slot)), slot == 1 ? 1u : 0u);
    }
    // The bin centres follow from the parameters alone, so they are complete even when there is no
    // channel.
    EXPECT_TRUE(SameBits(empty.OutputValues(1), expected.OutputValues(1)));
  }
}

// A channel of NaN is NaN everywhere; one with an Inf has a NaN spectrum and
// NaN intervals; a silent one a zero spectrum with NaN intervals.
TEST_F(MemPooled, DegenerateChannelsGiveNaNIntervals) {
  const std::size_t n = 24;
  std::vector<double> values = MexHost::Values(Trials(n, 4, 3).get());
  for (std::size_t t = 0; t < 3; ++t)
    for (std::size_t i = 0; i < n; ++i) {
      // Channel 1 in every trial; the line after it silences channel 3. Channel 4 is left as it
      // was.
      values[(t * 4 + 0) * n + i] = cNaN;
      values[(t * 4 + 2) * n + i] = 0.0;
    }
  // One sample of channel 2, in the second trial only, at index 5 * 24 + 5 = 125. The other two
  // trials stay finite, yet the whole channel's results are expected to be NaN.
  values[(1 * 4 + 1) * n + 5] = cInf;
  ArrayPtr signal = MexHost::Full(mxDOUBLE_CLASS, {n, 4, 3}, values);
  const CallResult result = Pooled(5, signal.get(), {4, 0, 0.5, 0.1, 1});
  ExpectSuccess(result);
  const std::size_t bins = 6;
  // Slot 1 is left out because the frequencies do not depend on the samples and have only one
  // column.
  for (std::size_t slot : {0, 2, 3, 4}) {
    const std::vector<double> v = result.OutputValues(slot);
    ASSERT_EQ(v.size(), bins * 4);
    for (std::size_t b = 0; b < bins; ++b) {
      SCOPED_TRACE("slot " + std::to_string(slot) + ", bin " + std::to_string(b));
      // Channel c, counted from 0, starts at c * bins: b is in channel 1, bins + b in channel 2,
      // and so on.
      EXPECT_TRUE(std::isnan(v[b]));
      EXPECT_TRUE(std::isnan(v[bins + b]));
      if (slot == 0) {
        EXPECT_EQ(v[2 * bins + b], 0.0);
      } else {
        EXPECT_TRUE(std::isnan(v[2 * bins + b]));
      }
      // The untouched channel must stay finite and positive in each of these outputs, which shows
      // that its neighbours' NaNs and zeros do not spread to it.
      EXPECT_TRUE(v[3 * bins + b] > 0 && std::isfinite(v[3 * bins + b]));
    }
  }
}

TEST_F(MemPooled, EveryPathAndThreadCountGivesTheSameBits) {
  // 301 channels fill no lane width; 4 trials with gaps, at order 12, make
  // the pooled fits and the leave-one-out fits each many enough to go to
  // the workers.
  ArrayPtr signal = Trials(150, 301, 4, true);
  const std::vector<double> parms{12, 0, 0.5, 0.01, 2, 1};
  // The scalar path on one thread is the reference; every other path and thread count must
  // reproduce its bits, not merely come close.
  TestPlatform::SetEnvironment("MEM_SIMD", "scalar");
  TestPlatform::SetEnvironment("MEM_THREADS", "1");
  const CallResult reference = Pooled(5, signal.get(), parms, 0.9);
  ExpectSuccess(reference);
  std::vector<const char*> names = {"auto"};
  for (SimdPath path : cPaths) names.push_back(Name(path));
  for (const char* path : names) {
    // "auto" is a setting and not a path, so it skips the lookup and always runs. Named paths that
    // this machine does not support are passed over, since forcing one would not give a result to
    // compare.
    if (std::string(path) != "auto") {
      SimdPath named;
      if (!PathFromName(path, named) || !Supported(named)) continue;
    }
    for (const char* threads : {"1", "7"}) {
      SCOPED_TRACE(std::string(path) + ", " + threads + " threads");
      TestPlatform::SetEnvironment("MEM_SIMD", path);
      TestPlatform::SetEnvironment("MEM_THREADS", threads);
      const CallResult result = Pooled(5, signal.get(), parms, 0.9);
      ExpectSuccess(result);
      for (std::size_t slot = 0; slot < 5; ++slot)
        EXPECT_TRUE(SameBits(result.OutputValues(slot), reference.OutputValues(slot))) << "slot " << slot;
    }
  }
  // The last call made is always one with 7 threads, and its workers stay alive after it. They
  // must be counted before RunAtExit below, which stops them.
  EXPECT_GE(ChannelGroups::RunningWorkers(), 2u) << "no call went to the workers";
  EXPECT_TRUE(MexHost::RunAtExit()) << "the workers' stop was not registered";
}

// Asks for a stop at the very first poll, so the outcome does not depend on how fast the machine
// is.
bool StopAtOnce() { return true; }

TEST_F(MemPooled, AnInterruptEndsTheCallCleanlyAndLeavesTheModuleUsable) {
  // This program has no host interrupt state, so the request the poll makes
  // ends the call with the gateway's own message. Long enough on the scalar
  // path, with and without the intervals, that the calling thread polls.
  ArrayPtr signal = Trials(25000, 16, 4);
  TestPlatform::SetEnvironment("MEM_SIMD", "scalar");
  // A small call with known results, repeated after each interrupted one to show that no state of
  // the stopped call leaks into the next.
  ArrayPtr small = Trials(20, 2, 3);
  const std::vector<double> smallParms{5, 0, 0.5, 0.1, 1};
  const CallResult expected = Pooled(5, small.get(), smallParms);
  ExpectSuccess(expected);
  for (const char* threads : {"1", "3"}) {
    for (int nlhs : {1, 5}) {
      SCOPED_TRACE(std::string("MEM_THREADS=") + threads + ", nlhs " + std::to_string(nlhs));
      TestPlatform::SetEnvironment("MEM_THREADS", threads);
      CallOptions::SetInterruptPoll(&StopAtOnce);
      const CallResult stopped = Pooled(nlhs, signal.get(), {40, 0, 0.5, 0.01, 1});
      // Taken back before anything is checked: a failed ASSERT leaves the test at once and would
      // otherwise leave the poll set for later tests, and the repeated call below must run to its
      // end.
      CallOptions::SetInterruptPoll(nullptr);
      EXPECT_TRUE(stopped.Clean()) << stopped.Faults();
      ASSERT_TRUE(stopped.failed);
      EXPECT_EQ(stopped.error, "Interrupted while computing the spectrum.");
      EXPECT_EQ(stopped.identifier, "mem_pooled:interrupted");
      const CallResult again = Pooled(5, small.get(), smallParms);
      ExpectSuccess(again);
      for (std::size_t slot = 0; slot < 5; ++slot)
        EXPECT_TRUE(SameBits(again.OutputValues(slot), expected.OutputValues(slot))) << "slot " << slot;
    }
  }
}

}  // namespace
