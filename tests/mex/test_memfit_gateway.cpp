// memfit(signal, maxorder, detrend) called through our host as MATLAB would
// call it: its argument checks, its outputs against the per-channel fit and
// the criteria, and the same bits on every path and thread count.
#include "MemCall.h"

#include "ChannelGroups.h"
#include "CallOptions.h"
#include "SimdPath.h"
#include "signal/Detrend.h"
#include "signal/MEMPredictor.h"
#include "signal/OrderSelection.h"
#include "tests/support/Platform.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <valarray>
#include <vector>

using MemTest::TestSignal;
using MexHost::ArrayPtr;
using MexHost::CallResult;

namespace {

const double cNaN = std::numeric_limits<double>::quiet_NaN();
const double cInf = std::numeric_limits<double>::infinity();

const std::string cUsage =
    " -- The calling syntax is:\n"
    "[a, g2, k, e, crit, order] = memfit(signal, maxorder, detrend, fit)\n"
    " with <signal> holding one channel per column,\n"
    " <maxorder> the largest model order (a whole number, less than the number of samples), and\n"
    " <detrend> the detrend option (optional, 0: none, 1: mean, 2: linear; defaults to none), and\n"
    " <fit> 'pooled' for one model per channel over its trials and the runs between NaNs (optional)";
const char* const cCriteria[] = {"FPE", "AIC", "AICc", "BIC", "HQ", "CIC"};

class Memfit : public MemTest::DefaultSettings {};

CallResult Fit(int nlhs, const mxArray* signal, double maxOrder) {
  ArrayPtr order = MexHost::Row({maxOrder});
  return MexHost::Call(nlhs, {signal, order.get()});
}

CallResult Fit(int nlhs, const mxArray* signal, double maxOrder, double detrend) {
  ArrayPtr order = MexHost::Row({maxOrder});
  ArrayPtr option = MexHost::Row({detrend});
  return MexHost::Call(nlhs, {signal, order.get(), option.get()});
}

void ExpectSuccess(const CallResult& result) {
  EXPECT_TRUE(result.Clean()) << result.Faults();
  ASSERT_FALSE(result.failed) << result.error;
  ASSERT_NE(result.Output(0), nullptr);
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Every output of a call with six outputs, each criterion field and each
// selected order included, as one list of values.
std::vector<double> AllValues(const CallResult& result) {
  std::vector<double> values;
  for (std::size_t slot = 0; slot < 6; ++slot) {
    const mxArray* output = result.Output(slot);
    if (output != nullptr && mxIsStruct(output)) {
      for (const char* name : cCriteria) {
        const std::vector<double> field = MexHost::Values(MexHost::Field(output, name));
        values.insert(values.end(), field.begin(), field.end());
      }
    } else {
      const std::vector<double> plain = MexHost::Values(output);
      values.insert(values.end(), plain.begin(), plain.end());
    }
  }
  return values;
}

// ---- Argument checks --------------------------------------------------------

// The identifier of each kind of message, so that a script can branch on it.
std::string IdentifierFor(const std::string& message) {
  const struct {
    const char* start;
    const char* identifier;
  } kinds[] = {
      {"Two to four input arguments", "memfit:usage"},
      {"Too many output arguments", "memfit:usage"},
      {"Expected real double input signal", "memfit:signalType"},
      {"The input signal is sparse", "memfit:signalType"},
      {"The number of input samples", "memfit:signalLength"},
      {"MEM_", "memfit:settings"},
  };
  for (const auto& kind : kinds)
    if (message.rfind(kind.start, 0) == 0) return kind.identifier;
  return "memfit:parameters";
}

TEST_F(Memfit, BadArgumentsGiveTheirMessageBeforeAnyStorage) {
  ArrayPtr signal = TestSignal(20, 2);
  ArrayPtr order = MexHost::Row({4});
  ArrayPtr zero = MexHost::Row({0});
  ArrayPtr int32Signal = MexHost::Int32(20, 1);
  ArrayPtr complexSignal = MexHost::ComplexDouble(2, 1, {1, 2}, {0, 0});
  ArrayPtr sparseSignal = MexHost::SparseOf(mxDOUBLE_CLASS, 2, 1, {1, 0});
  ArrayPtr int32Order = MexHost::Int32(1, 1, {4});
  ArrayPtr complexOrder = MexHost::ComplexDouble(1, 1, {4}, {0});
  ArrayPtr sparseOrder = MexHost::SparseOf(mxDOUBLE_CLASS, 1, 1, {0});
  ArrayPtr twoOrders = MexHost::Row({4, 5});
  ArrayPtr noOrder = MexHost::Double(0, 0);
  ArrayPtr cellOrder = MexHost::Opaque(mxCELL_CLASS, {1, 1});
  ArrayPtr logicalDetrend = MexHost::Full(mxLOGICAL_CLASS, {1, 1}, {1});
  ArrayPtr sparseDetrend = MexHost::SparseOf(mxDOUBLE_CLASS, 1, 1, {1});
  ArrayPtr twoDetrends = MexHost::Column({1, 2});
  ArrayPtr charDetrend = MexHost::String("");
  ArrayPtr pooled = MexHost::String("pooled");
  // Empty, with trailing dimensions whose product does not fit in a count
  // (2^64 wraps round to 0), and the same with a last dimension of 0.
  ArrayPtr uncountable = MexHost::Full(mxDOUBLE_CLASS, {2, 0, std::size_t(1) << 32, std::size_t(1) << 32});
  ArrayPtr uncountableNone = MexHost::Full(mxDOUBLE_CLASS, {2, 0, std::size_t(1) << 32, std::size_t(1) << 32, 0});
  const auto scalar = [](double value) { return MexHost::Row({value}); };
  std::vector<ArrayPtr> keep;
  const auto value = [&](double v) {
    keep.push_back(scalar(v));
    return static_cast<const mxArray*>(keep.back().get());
  };
  const std::string sparseSignalText = "The input signal is sparse: pass full(signal).";
  const std::string wholeOrder = "The maximum order must be a whole number from 0 to 2147483647.";
  struct Case {
    const char* fault;
    int nlhs;
    std::vector<const mxArray*> arguments;
    std::string message;
  } cases[] = {
      {"no arguments", 1, {}, "Two to four input arguments required" + cUsage},
      {"one argument", 1, {signal.get()}, "Two to four input arguments required" + cUsage},
      {"five arguments", 1, {signal.get(), order.get(), zero.get(), zero.get(), zero.get()},
       "Two to four input arguments required" + cUsage},
      {"a fit that is not a name", 1, {signal.get(), order.get(), zero.get(), zero.get()},
       "The fit must be 'pooled', or left out for one model per channel."},
      {"seven outputs", 7, {signal.get(), order.get()}, "Too many output arguments" + cUsage},
      {"integer signal", 1, {int32Signal.get(), order.get()}, "Expected real double input signal" + cUsage},
      {"complex signal", 1, {complexSignal.get(), order.get()}, "Expected real double input signal" + cUsage},
      {"sparse signal read as full", 1, {sparseSignal.get(), order.get()}, sparseSignalText},
      {"integer order", 1, {signal.get(), int32Order.get()}, "Expected a real double scalar maximum order" + cUsage},
      {"complex order", 1, {signal.get(), complexOrder.get()}, "Expected a real double scalar maximum order" + cUsage},
      {"cell order", 1, {signal.get(), cellOrder.get()}, "Expected a real double scalar maximum order" + cUsage},
      {"sparse order read as full", 1, {signal.get(), sparseOrder.get()},
       "The maximum order is sparse: pass full(maxorder)."},
      {"two orders", 1, {signal.get(), twoOrders.get()}, "Expected a real double scalar maximum order" + cUsage},
      {"empty order", 1, {signal.get(), noOrder.get()}, "Expected a real double scalar maximum order" + cUsage},
      {"negative order", 1, {signal.get(), value(-1)}, wholeOrder},
      {"fractional order truncated", 1, {signal.get(), value(2.5)}, wholeOrder},
      {"NaN order", 1, {signal.get(), value(cNaN)}, wholeOrder},
      {"infinite order", 1, {signal.get(), value(cInf)}, wholeOrder},
      {"order beyond int", 1, {signal.get(), value(2147483648.0)}, wholeOrder},
      {"order at the sample count", 1, {signal.get(), value(20)},
       "The number of input samples must exceed the model order."},
      {"largest order on a short signal", 1, {signal.get(), value(2147483647.0)},
       "The number of input samples must exceed the model order."},
      {"logical detrend", 1, {signal.get(), order.get(), logicalDetrend.get()},
       "Expected a real double scalar detrend option" + cUsage},
      {"char detrend", 1, {signal.get(), order.get(), charDetrend.get()},
       "Expected a real double scalar detrend option" + cUsage},
      {"sparse detrend read as full", 1, {signal.get(), order.get(), sparseDetrend.get()},
       "The detrend option is sparse: pass full(detrend)."},
      {"two detrend options", 1, {signal.get(), order.get(), twoDetrends.get()},
       "Expected a real double scalar detrend option" + cUsage},
      {"detrend 3", 1, {signal.get(), order.get(), value(3)}, "Unknown detrend option."},
      {"detrend truncated", 1, {signal.get(), order.get(), value(1.5)}, "Unknown detrend option."},
      {"detrend NaN", 1, {signal.get(), order.get(), value(cNaN)}, "Unknown detrend option."},
      {"signal checked before the order", 1, {int32Signal.get(), value(-1)},
       "Expected real double input signal" + cUsage},
      {"order checked before the detrend option", 1, {signal.get(), value(-1), value(7)}, wholeOrder},
      {"detrend checked before the sample count", 1, {signal.get(), value(20), value(7)}, "Unknown detrend option."},
      {"pooled trial count wrapped round", 1, {uncountable.get(), zero.get(), zero.get(), pooled.get()},
       "The trials hold more samples than can be counted."},
      {"pooled, no trial after an uncountable count", 1, {uncountableNone.get(), zero.get(), zero.get(), pooled.get()},
       "The number of input samples must exceed the model order."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const CallResult result = MexHost::Call(c.nlhs, c.arguments);
    EXPECT_TRUE(result.Clean()) << result.Faults();
    ASSERT_TRUE(result.failed) << "expected the error: " << c.message;
    EXPECT_EQ(result.error, c.message);
    EXPECT_EQ(result.identifier, IdentifierFor(c.message));
    EXPECT_EQ(result.arraysCreated, 0u) << "storage acquired before an argument check";
  }
}

TEST_F(Memfit, SettingsFromTheEnvironmentAreCheckedAsMemChecksThem) {
  ArrayPtr signal = TestSignal(20, 2);
  TestPlatform::SetEnvironment("MEM_SIMD", "avx1024");
  CallResult result = Fit(1, signal.get(), 3);
  ASSERT_TRUE(result.failed);
  EXPECT_EQ(result.error, "Unknown MEM_SIMD value 'avx1024': expected auto, scalar, sse2, avx2, avx512 or neon.");
  EXPECT_EQ(result.identifier, "memfit:settings");
  EXPECT_EQ(result.arraysCreated, 0u);
  TestPlatform::SetEnvironment("MEM_SIMD", nullptr);
  TestPlatform::SetEnvironment("MEM_THREADS", "0");
  result = Fit(1, signal.get(), 3);
  ASSERT_TRUE(result.failed);
  EXPECT_EQ(result.error, "MEM_THREADS must be unset or a whole number from 1 to 1024.");
  EXPECT_EQ(result.identifier, "memfit:settings");
  EXPECT_EQ(result.arraysCreated, 0u);
}

// ---- Outputs ------------------------------------------------------------------

// The per-channel fit of one channel at one order.
struct ReferenceFit {
  std::vector<double> filter;
  double gain;
};

ReferenceFit FitAlone(const std::vector<double>& samples, std::size_t channel, std::size_t rows, int order,
                      int detrend) {
  const std::valarray<double> data(samples.data() + channel * rows, rows);
  const std::valarray<double>& x = detrend == 1   ? Detrend::MeanDetrend<double>(data)
                                   : detrend == 2 ? Detrend::LinearDetrend<double>(data)
                                                  : data;
  MEMPredictor<double> predictor;
  predictor.SetModelOrder(order);
  const Ratpoly<std::complex<double>>& h = predictor.TransferFunction(x);
  ReferenceFit fit;
  for (const std::complex<double>& c : h.Denominator().Coefficients()) fit.filter.push_back(c.real());
  fit.gain = h.Numerator().Constant().real();
  return fit;
}

TEST_F(Memfit, OutputsAreThePerChannelFitsStageByStageAndTheirCriteria) {
  const std::size_t rows = 60, channels = 3;
  const int p = 7;
  ArrayPtr signal = TestSignal(rows, channels);
  const std::vector<double> samples = MexHost::Values(signal.get());
  for (int detrend = 0; detrend <= 2; ++detrend) {
    SCOPED_TRACE("detrend " + std::to_string(detrend));
    const CallResult result = Fit(6, signal.get(), p, detrend);
    ExpectSuccess(result);
    const mxArray* a = result.Output(0);
    const mxArray* g2 = result.Output(1);
    const mxArray* k = result.Output(2);
    const mxArray* e = result.Output(3);
    ASSERT_TRUE(mxGetM(a) == channels && mxGetN(a) == p + 1u);
    ASSERT_TRUE(mxGetM(g2) == channels && mxGetN(g2) == 1u);
    ASSERT_TRUE(mxGetM(k) == p + 0u && mxGetN(k) == channels);
    ASSERT_TRUE(mxGetM(e) == p + 1u && mxGetN(e) == channels);
    ASSERT_TRUE(mxIsStruct(result.Output(4)) && mxIsStruct(result.Output(5)));
    const double* av = mxGetPr(a);
    const double* g2v = mxGetPr(g2);
    const double* kv = mxGetPr(k);
    const double* ev = mxGetPr(e);
    for (std::size_t c = 0; c < channels; ++c) {
      const ReferenceFit whole = FitAlone(samples, c, rows, p, detrend);
      for (int j = 0; j <= p; ++j) EXPECT_EQ(av[c + j * channels], whole.filter[j]) << "a" << j;
      EXPECT_EQ(std::sqrt(g2v[c]), whole.gain);
      EXPECT_EQ(ev[c * (p + 1) + p], g2v[c]);
      for (int m = 0; m <= p; ++m) {
        const ReferenceFit stage = FitAlone(samples, c, rows, m, detrend);
        if (m > 0) {
          EXPECT_EQ(kv[c * p + m - 1], stage.filter[m]) << "k" << m;
        }
        EXPECT_EQ(std::sqrt(ev[c * (p + 1) + m]), stage.gain) << "e after stage " << m;
      }
    }
    for (std::size_t i = 0; i < std::size(cCriteria); ++i) {
      const mxArray* values = MexHost::Field(result.Output(4), cCriteria[i]);
      const mxArray* chosen = MexHost::Field(result.Output(5), cCriteria[i]);
      ASSERT_TRUE(values != nullptr && mxGetM(values) == p + 1u && mxGetN(values) == channels) << cCriteria[i];
      ASSERT_TRUE(chosen != nullptr && mxGetM(chosen) == 1u && mxGetN(chosen) == channels) << cCriteria[i];
      for (std::size_t c = 0; c < channels; ++c) {
        OrderSelection::CombinedCriterion<double> cic;
        for (std::size_t m = 0; m <= static_cast<std::size_t>(p); ++m) {
          const auto expected = OrderSelection::Criteria(rows, m, ev[c * (p + 1) + m]);
          cic.Add(rows + 1 - m);
          const double want[] = {expected.FPE, expected.AIC, expected.AICc,
                                 expected.BIC, expected.HQ,  cic.Value(ev[c * (p + 1) + m])};
          EXPECT_EQ(mxGetPr(values)[c * (p + 1) + m], want[i]) << cCriteria[i] << " order " << m;
        }
        EXPECT_EQ(mxGetPr(chosen)[c],
                  static_cast<double>(OrderSelection::SelectedOrder(mxGetPr(values) + c * (p + 1), p + 1u)));
      }
    }
  }
}

TEST_F(Memfit, FewerOutputsAreTheLeadingOnesAndEmptyDetrendIsTheDefault) {
  ArrayPtr signal = TestSignal(40, 2);
  const CallResult all = Fit(6, signal.get(), 5);
  ExpectSuccess(all);
  for (int nlhs = 0; nlhs <= 5; ++nlhs) {
    SCOPED_TRACE(nlhs);
    const CallResult some = Fit(nlhs, signal.get(), 5);
    ExpectSuccess(some);
    for (int slot = 0; slot < std::max(nlhs, 1); ++slot)
      EXPECT_TRUE(mxIsStruct(some.Output(slot)) ||
                  SameBits(some.OutputValues(slot), all.OutputValues(slot)))
          << "slot " << slot;
    for (std::size_t slot = static_cast<std::size_t>(std::max(nlhs, 1)); slot < some.outputs.size(); ++slot)
      EXPECT_EQ(some.Output(slot), nullptr);
  }
  ArrayPtr order = MexHost::Row({5});
  ArrayPtr empty = MexHost::Double(0, 0);
  const CallResult defaulted = MexHost::Call(6, {signal.get(), order.get(), empty.get()});
  ExpectSuccess(defaulted);
  EXPECT_TRUE(SameBits(AllValues(defaulted), AllValues(all)));
  const CallResult none = Fit(6, signal.get(), 5, 0);
  EXPECT_TRUE(SameBits(AllValues(none), AllValues(all)));
  const CallResult mean = Fit(6, signal.get(), 5, 1);
  EXPECT_FALSE(SameBits(AllValues(mean), AllValues(all))) << "the detrend option was ignored";
}

TEST_F(Memfit, OrderZeroAndNoChannelsKeepTheirShapes) {
  ArrayPtr one = MexHost::Column({1, -2, 3});
  const CallResult zero = Fit(6, one.get(), 0);
  ExpectSuccess(zero);
  EXPECT_EQ(zero.OutputValues(0), std::vector<double>{1.0});
  EXPECT_EQ(zero.OutputValues(1), std::vector<double>{14.0 / 3.0});
  EXPECT_TRUE(mxGetM(zero.Output(2)) == 0 && mxGetN(zero.Output(2)) == 1);
  EXPECT_EQ(zero.OutputValues(3), std::vector<double>{14.0 / 3.0});
  EXPECT_EQ(MexHost::Values(MexHost::Field(zero.Output(5), "BIC")), std::vector<double>{0.0});

  ArrayPtr none = MexHost::Full(mxDOUBLE_CLASS, {9, 0, 4});
  const CallResult empty = Fit(6, none.get(), 4);
  ExpectSuccess(empty);
  EXPECT_TRUE(mxGetM(empty.Output(0)) == 0 && mxGetN(empty.Output(0)) == 5);
  EXPECT_TRUE(mxGetM(empty.Output(1)) == 0 && mxGetN(empty.Output(1)) == 1);
  EXPECT_TRUE(mxGetM(empty.Output(2)) == 4 && mxGetN(empty.Output(2)) == 0);
  const mxArray* aic = MexHost::Field(empty.Output(4), "AIC");
  ASSERT_NE(aic, nullptr);
  EXPECT_TRUE(mxGetM(aic) == 5 && mxGetN(aic) == 0);
}

TEST_F(Memfit, DegenerateChannelsChooseTheirOrderByTheRules) {
  // A zero channel is perfectly predicted at every order: the lowest wins.
  // A NaN channel has nothing to choose, nor has one holding an Inf (its
  // order-0 power is Inf, every later one NaN). An exactly alternating
  // channel is predicted perfectly from order 1 on.
  const std::size_t rows = 16;
  std::vector<double> values(rows * 4, 0.0);
  values[rows + 5] = cNaN;
  for (std::size_t r = 0; r < rows; ++r) values[2 * rows + r] = r % 2 ? -1.0 : 1.0;
  for (std::size_t r = 0; r < rows; ++r) values[3 * rows + r] = r == 7 ? cInf : 0.25 * static_cast<double>(r % 3);
  ArrayPtr signal = MexHost::Double(rows, 4, values);
  const CallResult result = Fit(6, signal.get(), 4);
  ExpectSuccess(result);
  for (const char* name : cCriteria) {
    const std::vector<double> chosen = MexHost::Values(MexHost::Field(result.Output(5), name));
    ASSERT_EQ(chosen.size(), 4u);
    EXPECT_EQ(chosen[0], 0.0) << name;
    EXPECT_TRUE(std::isnan(chosen[1])) << name;
    EXPECT_EQ(chosen[2], 1.0) << name;
    EXPECT_TRUE(std::isnan(chosen[3])) << name;
  }
  const double quiet = cNaN;
  for (double v : MexHost::Values(result.Output(0)))
    if (std::isnan(v)) {
      EXPECT_EQ(std::memcmp(&v, &quiet, sizeof v), 0) << "a NaN other than the quiet NaN";
    }
}

TEST_F(Memfit, NDimensionalSignalsAreTheSameValuesAsAMatrix) {
  const std::vector<double> samples = MexHost::Values(TestSignal(30, 6).get());
  ArrayPtr matrix = MexHost::Double(30, 6, samples);
  const CallResult expected = Fit(6, matrix.get(), 6, 2);
  ExpectSuccess(expected);
  for (const std::vector<std::size_t>& dimensions :
       {std::vector<std::size_t>{30, 2, 3}, std::vector<std::size_t>{30, 1, 3, 2}}) {
    ArrayPtr signal = MexHost::Full(mxDOUBLE_CLASS, dimensions, samples);
    const CallResult result = Fit(6, signal.get(), 6, 2);
    ExpectSuccess(result);
    EXPECT_TRUE(SameBits(AllValues(result), AllValues(expected)));
  }
}

TEST_F(Memfit, EveryPathAndThreadCountGivesTheSameBits) {
  // 37 channels fill no lane width; at order 12 and 3000 samples the call is
  // large enough to go to the workers.
  ArrayPtr signal = TestSignal(3000, 37);
  TestPlatform::SetEnvironment("MEM_SIMD", "scalar");
  TestPlatform::SetEnvironment("MEM_THREADS", "1");
  const CallResult reference = Fit(6, signal.get(), 12, 1);
  ExpectSuccess(reference);
  std::vector<const char*> names = {"auto"};
  for (SimdPath path : cPaths) names.push_back(Name(path));
  for (const char* path : names) {
    if (std::string(path) != "auto") {
      SimdPath named;
      if (!PathFromName(path, named) || !Supported(named)) continue;
    }
    for (const char* threads : {"1", "2", "7"}) {
      SCOPED_TRACE(std::string(path) + ", " + threads + " threads");
      TestPlatform::SetEnvironment("MEM_SIMD", path);
      TestPlatform::SetEnvironment("MEM_THREADS", threads);
      const CallResult result = Fit(6, signal.get(), 12, 1);
      ExpectSuccess(result);
      EXPECT_TRUE(SameBits(AllValues(result), AllValues(reference)));
    }
  }
  EXPECT_TRUE(MexHost::RunAtExit()) << "the workers' stop was not registered";
}

bool StopAtOnce() { return true; }

TEST_F(Memfit, AnInterruptEndsTheCallCleanlyAndLeavesTheModuleUsable) {
  // This program has no host interrupt state, so the request the poll makes
  // ends the call with memfit's own message. Long enough, on the scalar
  // path, that the calling thread polls while workers compute: each of the
  // 16 groups takes over the poll interval.
  ArrayPtr signal = TestSignal(100000, 16);
  TestPlatform::SetEnvironment("MEM_SIMD", "scalar");
  ArrayPtr small = TestSignal(40, 2);
  const CallResult expected = Fit(6, small.get(), 5);
  ExpectSuccess(expected);
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("MEM_THREADS=") + threads);
    TestPlatform::SetEnvironment("MEM_THREADS", threads);
    CallOptions::SetInterruptPoll(&StopAtOnce);
    const CallResult stopped = Fit(6, signal.get(), 40);
    CallOptions::SetInterruptPoll(nullptr);
    EXPECT_TRUE(stopped.Clean()) << stopped.Faults();
    ASSERT_TRUE(stopped.failed);
    EXPECT_EQ(stopped.error, "Interrupted while fitting the models.");
    const CallResult again = Fit(6, small.get(), 5);
    ExpectSuccess(again);
    EXPECT_TRUE(SameBits(AllValues(again), AllValues(expected)));
  }
}

}  // namespace

// A pooled fit's order m counts the samples of the segments longer than m,
// and its CIC's stage i the sum of L + 1 - i over segments of length L > i:
// here trial 1 splits at its NaN into runs of 3 and 2, trial 2 is one of 6.
TEST_F(Memfit, PooledCriteriaCountTheSegmentsEachOrderUses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ArrayPtr signal = MexHost::Full(mxDOUBLE_CLASS, {6, 1, 2},
                                  {0.5, -1.25, 2.0, nan, 1.5, -0.75, 0.25, 1.0, -2.5, 0.75, 3.0, -1.0});
  ArrayPtr order = MexHost::Row({4});
  ArrayPtr detrend = MexHost::Row({0});
  ArrayPtr pooled = MexHost::String("pooled");
  const CallResult result = MexHost::Call(6, {signal.get(), order.get(), detrend.get(), pooled.get()});
  ExpectSuccess(result);
  const std::vector<double> e = result.OutputValues(3);
  ASSERT_EQ(e.size(), 5u);
  const std::size_t samples[] = {11, 11, 9, 6, 6};
  const std::size_t errors[] = {14, 11, 7, 4, 3};
  OrderSelection::CombinedCriterion<double> cic;
  for (std::size_t m = 0; m < 5; ++m) {
    const auto expected = OrderSelection::Criteria(samples[m], m, e[m]);
    cic.Add(errors[m]);
    const double want[] = {expected.FPE, expected.AIC, expected.AICc, expected.BIC, expected.HQ, cic.Value(e[m])};
    for (std::size_t i = 0; i < std::size(cCriteria); ++i)
      EXPECT_EQ(MexHost::Values(MexHost::Field(result.Output(4), cCriteria[i]))[m], want[i])
          << cCriteria[i] << " order " << m;
  }
}
