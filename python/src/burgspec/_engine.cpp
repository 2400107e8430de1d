// The Python front end of the engine: C-order float64 arrays in (time last,
// so channel c is at samples + c * numSamples), NumPy arrays out, the
// engine's errors as Python's exceptions. Argument conversion and the
// package's conventions live in Python (__init__.py); this unit only checks
// what the engine cannot, releases the GIL around the computation and polls
// Python's signal handlers while it runs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "engine/Engine.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style>;

// Calls from several Python threads run side by side in the engine: the
// one that finds its worker pool free uses it, the others compute on their
// own threads, each asking its own poll inside its groups.
// Set on the thread inside the engine, so that a signal handler run by the
// poll which calls back into this module fails instead of computing inside
// the call it interrupted.
thread_local bool tInEngine = false;

[[noreturn]] void Raise(const Engine::Error& error) {
  switch (error.Kind()) {
    case Engine::ErrorKind::OutOfMemory:
      PyErr_SetString(PyExc_MemoryError, error.what());
      throw py::error_already_set();
    case Engine::ErrorKind::Failure:
      throw std::runtime_error(error.what());
    default:
      throw py::value_error(error.what());
  }
}

// Python's main thread, the only one whose PyErr_CheckSignals runs handlers.
unsigned long sMainThread = 0;

// A handler that raised (KeyboardInterrupt for Ctrl-C) stops the call; its
// exception stays pending on this thread until the call returns. Handlers
// run only on the main thread; elsewhere this returns false at once, without
// the GIL, which calls on other threads would otherwise contend for. Made
// with the GIL held.
struct SignalPoll {
  bool raised = false;
  bool mainThread = PyThread_get_thread_ident() == sMainThread;
  bool operator()() {
    if (raised) return true;
    if (!mainThread) return false;
    py::gil_scoped_acquire gil;
    raised = PyErr_CheckSignals() != 0;
    return raised;
  }
};

// Marks this thread's call in the engine.
class InEngine {
 public:
  InEngine() {
    if (tInEngine) throw std::runtime_error("burgspec was called again from a signal handler during its own call.");
    tInEngine = true;
  }
  ~InEngine() { tInEngine = false; }
  InEngine(const InEngine&) = delete;
  InEngine& operator=(const InEngine&) = delete;
};

Engine::Options OptionsFor(unsigned threads, SignalPoll& poll) {
  Engine::Options options;
  options.threads = threads;  // 0: every core; MEM_THREADS is not read
  options.interrupted = std::ref(poll);
  return options;
}

// Runs compute() with the GIL released; a signal handler's exception is
// raised once it returns.
template <class Compute>
void RunInEngine(SignalPoll& poll, Compute compute) {
  bool cancelled = false;
  std::optional<Engine::Error> failure;
  {
    const InEngine in;
    py::gil_scoped_release released;
    try {
      cancelled = compute() == Engine::Outcome::Cancelled;
    } catch (const Engine::Error& error) {
      failure = error;
    }
  }
  if (poll.raised) throw py::error_already_set();
  if (failure) Raise(*failure);
  if (cancelled) throw std::runtime_error("The computation was cancelled.");
}

// The engine reads whole doubles: an array that does not start on their
// alignment (the package's functions copy such an array first) is refused.
void CheckAligned(const Array& samples) {
  if (!(samples.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_))
    throw py::value_error("samples must be aligned for float64.");
}

// What a call computes over: channels x times, each channel's own model, or
// (with pooling) epochs x channels x times, one model per channel over its
// epochs and the runs between NaNs.
struct Layout {
  std::size_t channels, times;
  std::optional<Engine::Pooling> pooling;
};

Layout LayoutOf(const Array& samples, bool pooled) {
  if (!pooled) {
    if (samples.ndim() != 2) throw py::value_error("samples must be two-dimensional: channels x times.");
    CheckAligned(samples);
    return {static_cast<std::size_t>(samples.shape(0)), static_cast<std::size_t>(samples.shape(1)), std::nullopt};
  }
  if (samples.ndim() != 3) throw py::value_error("samples must be three-dimensional: epochs x channels x times.");
  CheckAligned(samples);
  return {static_cast<std::size_t>(samples.shape(1)), static_cast<std::size_t>(samples.shape(2)),
          Engine::Pooling{static_cast<std::size_t>(samples.shape(0))}};
}

// The spectra of samples with the given parameters: (spectrum of channels x
// bins, centres of the bins). The centres are mem's (each carries the
// rounding of the division by the sampling rate) or, with exactCentres,
// first bin centre + i * bin width rounded once, which a user can compare
// with the values they passed; the evaluation points are mem's either way.
// With a level (pooled only), the jackknife intervals follow: lower, upper
// and the log spectrum's standard error (channels x bins each) and, with
// leaveOneOut, the leave-one-out spectra (channels x most segments x bins,
// NaN beyond a channel's own count).
py::tuple SpectrumOf(const Array& samples, const Layout& layout, const Engine::SpectrumParameters& parameters,
                     unsigned threads, bool exactCentres, std::optional<double> level = std::nullopt,
                     bool leaveOneOut = false) {
  SignalPoll poll;
  std::optional<Engine::SpectrumCall> call;
  try {
    const Engine::Options options = OptionsFor(threads, poll);
    if (!layout.pooling)
      call.emplace(parameters, layout.times, layout.channels, options);
    else if (!level)
      call.emplace(parameters, layout.times, layout.channels, *layout.pooling, options);
    else
      call.emplace(parameters, layout.times, layout.channels, *layout.pooling, Engine::Jackknife{*level}, options);
  } catch (const Engine::Error& error) {
    Raise(error);
  }
  const std::size_t bins = call->NumBins();
  Array spectrum({layout.channels, bins});
  Array frequencies(bins);
  double* centres = frequencies.mutable_data();
  for (std::size_t i = 0; i < bins; ++i)
    centres[i] = exactCentres ? std::fma(static_cast<double>(i), parameters.binWidth, parameters.firstBinCenter)
                              : call->Frequency(i);
  const double* in = samples.data();
  double* out = spectrum.mutable_data();
  if (!level) {
    RunInEngine(poll, [&] { return call->Compute(in, out); });
    return py::make_tuple(spectrum, frequencies);
  }
  Array lower({layout.channels, bins}), upper({layout.channels, bins}), logStandardError({layout.channels, bins});
  Engine::IntervalOutputs intervals;
  intervals.lower = lower.mutable_data();
  intervals.upper = upper.mutable_data();
  intervals.logStandardError = logStandardError.mutable_data();
  std::optional<Array> fits;
  if (leaveOneOut) {
    fits.emplace(std::vector<std::size_t>{layout.channels, call->MaxSegments(in), bins});
    intervals.leaveOneOut = fits->mutable_data();
  }
  RunInEngine(poll, [&] { return call->Compute(in, out, intervals); });
  if (fits) return py::make_tuple(spectrum, frequencies, lower, upper, logStandardError, *fits);
  return py::make_tuple(spectrum, frequencies, lower, upper, logStandardError);
}

// The models of every order up to maxOrder: (a, g2, k, e, unit-free e),
// channels first.
py::tuple Models(const Array& samples, const Layout& layout, double maxOrder, double detrend, unsigned threads) {
  SignalPoll poll;
  std::optional<Engine::FitCall> call;
  try {
    const int order = Engine::CheckedMaxOrder(maxOrder);
    const Engine::Options options = OptionsFor(threads, poll);
    if (layout.pooling)
      call.emplace(order, Engine::CheckedDetrend(detrend), layout.times, layout.channels, *layout.pooling, options);
    else
      call.emplace(order, Engine::CheckedDetrend(detrend), layout.times, layout.channels, options);
  } catch (const Engine::Error& error) {
    Raise(error);
  }
  const std::size_t channels = layout.channels;
  const std::size_t p = static_cast<std::size_t>(call->MaxOrder());
  const std::size_t orders = p + 1;
  Array a({channels, orders}), g2(channels), k({channels, p}), e({channels, orders});
  Array unitFree({channels, orders});  // what the orders are chosen on
  Batch::ModelOutputs models = {};
  models.filter = {a.mutable_data(), orders, 1};
  models.finalPower = {g2.mutable_data(), 1, 0};
  models.reflections = {k.mutable_data(), p, 1};
  models.stagePowers = {e.mutable_data(), orders, 1};
  models.unitFreeStagePowers = {unitFree.mutable_data(), orders, 1};
  const double* in = samples.data();
  RunInEngine(poll, [&] { return call->Fit(in, models); });
  return py::make_tuple(a, g2, k, e, unitFree);
}

// memfit's criteria and chosen orders of stage powers (channels x orders),
// from numSamples samples or, where samples (epochs x channels x times) is
// given, of pooled fits over its segments: (criteria, orders), lists in the
// order of Engine::cCriterionNames.
py::tuple Criteria(const Array& e, const Array& unitFree, std::size_t numSamples, const Array* samples) {
  const std::size_t channels = static_cast<std::size_t>(e.shape(0));
  const std::size_t orders = static_cast<std::size_t>(e.shape(1));
  py::list criteria, selected;
  double* criterionData[Engine::cNumCriteria];
  double* selectedData[Engine::cNumCriteria];
  for (int i = 0; i < Engine::cNumCriteria; ++i) {
    Array values({channels, orders}), chosen(channels);
    criterionData[i] = values.mutable_data();
    selectedData[i] = chosen.mutable_data();
    criteria.append(values);
    selected.append(chosen);
  }
  if (samples != nullptr)
    Engine::SelectPooledOrders(samples->data(), static_cast<std::size_t>(samples->shape(2)), channels,
                               static_cast<std::size_t>(samples->shape(0)), static_cast<int>(orders) - 1, e.data(),
                               unitFree.data(), criterionData, selectedData);
  else
    Engine::SelectOrders(numSamples, static_cast<int>(orders) - 1, channels, e.data(), unitFree.data(),
                         criterionData, selectedData);
  return py::make_tuple(criteria, selected);
}

// mem's parameter vector as the engine reads it (mem's own messages).
Engine::SpectrumParameters ParametersFromVector(const std::vector<double>& parms) {
  try {
    return Engine::ParametersFromVector(parms.data(), parms.size());
  } catch (const Engine::Error& error) {
    Raise(error);
  }
}

// memfit over samples (channels x times): (a, g2, k, e, criteria, orders),
// channels first; criteria and orders are lists in the order of
// Engine::cCriterionNames.
py::tuple Fit(const Array& samples, double maxOrder, double detrend, unsigned threads) {
  const Layout layout = LayoutOf(samples, false);
  const py::tuple models = Models(samples, layout, maxOrder, detrend, threads);
  const Array e = models[3].cast<Array>(), unitFree = models[4].cast<Array>();
  const py::tuple chosen = Criteria(e, unitFree, layout.times, nullptr);
  return py::make_tuple(models[0], models[1], models[2], e, chosen[0], chosen[1]);
}

// The engine called as a C++ program calls it, `calls` times in a row (a
// call object made and computed into one buffer each time), for the
// benchmark of this front end's own cost: seconds per call.
double TimeEngineSpectrum(const Array& samples, const Engine::SpectrumParameters& parameters, unsigned threads,
                          int calls) {
  const Layout layout = LayoutOf(samples, false);
  Engine::Options options;
  options.threads = threads;
  std::vector<double> spectrum(Engine::SpectrumCall(parameters, layout.times, layout.channels, options).NumBins() *
                               layout.channels);
  const double* in = samples.data();
  py::gil_scoped_release released;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    Engine::SpectrumCall(parameters, layout.times, layout.channels, options).Compute(in, spectrum.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

// Before os.fork: wait for every call to end, with the GIL released (their
// polls take it), and hold new ones off until the fork is over; the
// engine's own fork handler then finds none in progress and stops the
// workers, so that the child starts with no call and no threads to miss. A
// fork from a handler inside a call holds nothing.
void BeforeFork() {
  if (tInEngine) return;
  py::gil_scoped_release released;
  Engine::HoldCalls();
}

void AfterFork() {
  if (tInEngine) return;
  Engine::ReleaseCalls();
}

}  // namespace

PYBIND11_MODULE(_engine, module) {
  module.doc() = "The maximum-entropy spectrum engine: use the functions of burgspec.";
  sMainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  py::class_<Engine::SpectrumParameters>(module, "SpectrumParameters")
      .def(py::init([](int modelOrder, double firstBinCenter, double lastBinCenter, double binWidth,
                       int evaluationsPerBin, int detrend, double samplingRate) {
             return Engine::SpectrumParameters{modelOrder,        firstBinCenter, lastBinCenter, binWidth,
                                               evaluationsPerBin, detrend,        samplingRate};
           }),
           py::arg("model_order"), py::arg("first_bin_center"), py::arg("last_bin_center"),
           py::arg("bin_width"), py::arg("evaluations_per_bin"), py::arg("detrend"), py::arg("sampling_rate"))
      .def_readonly("model_order", &Engine::SpectrumParameters::modelOrder)
      .def_readonly("first_bin_center", &Engine::SpectrumParameters::firstBinCenter)
      .def_readonly("last_bin_center", &Engine::SpectrumParameters::lastBinCenter)
      .def_readonly("bin_width", &Engine::SpectrumParameters::binWidth)
      .def_readonly("evaluations_per_bin", &Engine::SpectrumParameters::evaluationsPerBin)
      .def_readonly("detrend", &Engine::SpectrumParameters::detrend)
      .def_readonly("sampling_rate", &Engine::SpectrumParameters::samplingRate);
  module.def("parameters_from_vector", &ParametersFromVector, py::arg("parms"));
  module.def(
      "spectrum",
      [](const Array& samples, const Engine::SpectrumParameters& parameters, unsigned threads, bool exactCentres) {
        return SpectrumOf(samples, LayoutOf(samples, false), parameters, threads, exactCentres);
      },
      py::arg("samples"), py::arg("parameters"), py::arg("threads"), py::arg("exact_centres"));
  module.def("fit", &Fit, py::arg("samples"), py::arg("max_order"), py::arg("detrend"), py::arg("threads"));
  // With a level: (spectrum, centres, lower, upper, log standard error[,
  // leave-one-out spectra]).
  module.def(
      "pooled_spectrum",
      [](const Array& samples, const Engine::SpectrumParameters& parameters, unsigned threads,
         std::optional<double> level, bool leaveOneOut) {
        return SpectrumOf(samples, LayoutOf(samples, true), parameters, threads, true, level, leaveOneOut);
      },
      py::arg("samples"), py::arg("parameters"), py::arg("threads"), py::arg("level") = py::none(),
      py::arg("leave_one_out") = false);
  module.def(
      "pooled_fit",
      [](const Array& samples, double maxOrder, double detrend, unsigned threads) {
        return Models(samples, LayoutOf(samples, true), maxOrder, detrend, threads);
      },
      py::arg("samples"), py::arg("max_order"), py::arg("detrend"), py::arg("threads"));
  module.def(
      "criteria",
      [](const Array& e, const Array& unitFree, std::size_t numSamples) {
        return Criteria(e, unitFree, numSamples, nullptr);
      },
      py::arg("e"), py::arg("unit_free"), py::arg("n_samples"));
  module.def(
      "pooled_criteria",
      [](const Array& samples, const Array& e, const Array& unitFree) {
        LayoutOf(samples, true);
        if (samples.shape(1) != e.shape(0) || e.shape(0) != unitFree.shape(0) || e.shape(1) != unitFree.shape(1) ||
            e.shape(1) < 1)
          throw py::value_error("pooled_criteria: the samples' channels and the powers do not match");
        return Criteria(e, unitFree, 0, &samples);
      },
      py::arg("samples"), py::arg("e"), py::arg("unit_free"));
  module.def("time_engine_spectrum", &TimeEngineSpectrum, py::arg("samples"), py::arg("parameters"),
             py::arg("threads"), py::arg("calls"));
  module.def("before_fork", &BeforeFork);
  module.def("after_fork", &AfterFork);
  module.def("stop_workers", [] {
    const InEngine in;
    py::gil_scoped_release released;
    Engine::StopWorkers();
  });
  py::list names;
  for (const char* name : Engine::cCriterionNames) names.append(name);
  module.attr("criterion_names") = py::tuple(names);
  module.attr("mem_usage") = Engine::cMemUsage;
}
