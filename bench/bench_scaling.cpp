// The one-thread cost per unit across the shapes of a call, measured side by
// side in one run: every shape of every sweep in turn within each round (the
// machine's speed drifts), each timed over at least 10 ms of back-to-back
// calls, medians over the rounds.
//   N          64 channels at order 16, N = 256 .. 65536;
//   channels   1 .. 4096 channels of 1024 samples at order 16;
//   order      64 channels of 4096 samples at order 2 .. 256;
//   points     64 channels of 64 samples at order 16 (a fit of a few
//              microseconds), 10 .. 64000 points per channel (one point per
//              bin).
// A call is the plan (the grid and, where they fit, the shared powers of its
// points) and every group of the path's lanes on one thread, as the engine
// computes it. Units: the fit sweeps per channel, sample and stage, with one
// point per channel; the points sweep per channel and point: the median call
// less the median call with one point (measured in the same rounds). Beside each, as its
// bound:
//   traffic    the fit's loads and stores of its error arrays alone (an add
//              in place of its arithmetic), per channel, sample and stage;
//              its rise with N is the rise of the memory level the arrays
//              come from (a group's two arrays: 16 x lanes x N bytes);
//   per block  for the points, the same call with every group building the
//              powers of its points block by block (no shared table), and the
//              shared table's size: beyond the last level of cache each group
//              reads it from memory.
//   floor      for the channels, the serial sums' floor: each group's three
//              sums add one sample after another, so a group takes at least
//              one add latency (timed here) per sample and stage however few
//              of its lanes are filled: per unit, the latency times the
//              groups over the channels;
//   one lane, narrower
//              for fewer channels than lanes, the same call with the path's
//              one-lane kernel (one channel at a time) and with its next
//              narrower kernel, the alternatives to a group of empty lanes
//              (on one thread the engine takes the one lane where its
//              measured time says so); for N, the narrower kernel's groups,
//              whose errors are half a group's and stay in L2 to twice the
//              samples;
//   load       for the orders, what a call costs beyond its stages per
//              channel and sample: (ns per unit - the marginal stage) times
//              the order, the marginal stage being the slope between orders
//              64 and 256 (beyond order 32 the column is that slope's
//              noise times the order, so it is left out). Getting the
//              channels into lanes (the load) is the same work at every
//              order and is shared by fewer stages at low orders; if it
//              binds the rise, this column stays level.
// usage: bench_scaling [rounds, default 5] [path, default auto] [sweep or "all"]
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Schedule.h"
#include "SimdPath.h"
#include "Timing.h"
#include "Traffic.h"
#include "signal/BatchSpectrum.h"

namespace {

// Seconds per call of f, over at least 10 ms after one untimed call.
double PerCall(const std::function<void()>& f, std::size_t& calls) {
  f();
  return BenchTiming::PerCall<std::ratio<1>>(f, calls, std::chrono::milliseconds(10));
}

using BenchTiming::Median;

std::vector<double> Signal(std::size_t samples, std::size_t channels) {
  std::mt19937_64 rng(1);
  std::normal_distribution<double> noise;
  std::vector<double> x(samples * channels);
  for (std::size_t c = 0; c < channels; ++c) {
    double y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      const double y = 1.2 * y1 - 0.5 * y2 + noise(rng);
      y2 = y1;
      y1 = y;
      x[c * samples + i] = y;
    }
  }
  return x;
}

struct Shape {
  std::string sweep;
  std::size_t samples, channels;
  int order, points;
  std::vector<double> x, spectrum, e1, e2;
  std::size_t calls = 0, baseCalls = 0, blockCalls = 0, trafficCalls = 0, oneCalls = 0, narrowCalls = 0;
  std::vector<double> unit, traffic, block, base, perBlock, oneLane, narrower;
};

// The call as the engine makes it on one thread: the plan, then each group.
void Call(const PathKernel& kernel, void* workspace, const Shape& s, int points, std::size_t maxShared,
          double* spectrum) {
  const Batch::Plan plan(s.samples, s.order, 0, 0.01, 0.45 / points, points, 1, maxShared);
  for (std::size_t first = 0; first < s.channels; first += kernel.lanes)
    kernel.computeGroup(plan, s.x.data() + first * s.samples, std::min(kernel.lanes, s.channels - first),
                        spectrum + first * static_cast<std::size_t>(points), workspace, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string pathName = argc > 2 ? argv[2] : "auto";
  const std::string only = argc > 3 ? argv[3] : "all";
  SimdPath path;
  const PathKernel* kernel = PathFromName(pathName.c_str(), path) ? KernelFor(path) : nullptr;
  if (kernel == nullptr || rounds < 1) {
    std::fprintf(stderr, "bench_scaling: no path '%s' here, or no rounds\n", pathName.c_str());
    return 2;
  }
  const std::unique_ptr<void, void (*)(void*)> workspace(kernel->newWorkspace(), kernel->deleteWorkspace);
  const std::size_t pack = PackLanesOf(path), lanes = kernel->lanes;
  const KernelSet kernels = SupportedKernels();
  const PathKernel* oneLane = Schedule::OneLaneKernel(*kernel, kernels);
  const PathKernel* narrow = Schedule::NarrowerKernel(*kernel, kernels);
  // The narrower kernels' workspaces, each of its own path's type.
  const auto workspaceOf = [](const PathKernel* k) {
    return std::unique_ptr<void, void (*)(void*)>(k != nullptr ? k->newWorkspace() : nullptr,
                                                  k != nullptr ? k->deleteWorkspace : +[](void*) {});
  };
  const auto oneSpace = workspaceOf(oneLane);
  const PathKernel* narrowOwner = narrow != nullptr ? KernelFor(narrow->path) : nullptr;
  const auto narrowSpace = workspaceOf(narrowOwner);
  std::vector<double> latency;
  std::vector<Shape> shapes;
  const auto add = [&](const char* sweep, std::size_t n, std::size_t c, int p, int q) {
    if (only != "all" && only != sweep) return;
    Shape s;
    s.sweep = sweep;
    s.samples = n;
    s.channels = c;
    s.order = p;
    s.points = q;
    shapes.push_back(std::move(s));
  };
  for (std::size_t n = 256; n <= 65536; n *= 2) add("N", n, 64, 16, 1);
  for (std::size_t c = 1; c <= 4096; c *= 4) add("channels", 1024, c, 16, 1);
  for (int p = 2; p <= 256; p *= 2) add("order", 4096, 64, p, 1);
  for (int q : {10, 100, 1000, 4000, 16000, 24000, 32000, 48000, 64000}) add("points", 64, 64, 16, q);
  for (Shape& s : shapes) {
    s.x = Signal(s.samples, s.channels);
    s.spectrum.resize(s.channels * static_cast<std::size_t>(s.points));
    s.e1.assign(lanes * s.samples, 1.0);
    s.e2.assign(lanes * s.samples, 1.0);
  }
  std::printf("path %s (%zu lanes, packs of %zu), one thread; median of %d interleaved rounds\n", Name(path), lanes,
              pack, rounds);
  std::printf("one lane: %s; narrower: %s (%zu lanes)\n", oneLane != nullptr ? Name(oneLane->path) : "none",
              narrow != nullptr ? Name(narrow->path) : "none", narrow != nullptr ? narrow->lanes : 0);
  for (int r = 0; r < rounds; ++r) {
    latency.push_back(BenchTiming::AddLatency(std::size_t(1) << 22));
    for (Shape& s : shapes) {
      const double call = PerCall([&] { Call(*kernel, workspace.get(), s, s.points, Batch::detail::cMaxSharedPowerBytes,
                                              s.spectrum.data()); },
                                  s.calls);
      if (s.sweep == "points") {
        const double base = PerCall([&] { Call(*kernel, workspace.get(), s, 1, Batch::detail::cMaxSharedPowerBytes,
                                                s.spectrum.data()); },
                                    s.baseCalls);
        const double perBlock =
            PerCall([&] { Call(*kernel, workspace.get(), s, s.points, 0, s.spectrum.data()); }, s.blockCalls);
        s.unit.push_back(call);
        s.base.push_back(base);
        s.perBlock.push_back(perBlock);
      } else {
        const double units = static_cast<double>(s.channels) * static_cast<double>(s.samples) * s.order;
        const std::size_t groups = (s.channels + lanes - 1) / lanes;
        const double traffic = PerCall([&] { BenchTraffic::Traffic(pack, s.e1, s.e2, lanes, s.samples, s.order,
                                                                    groups); },
                                       s.trafficCalls);
        s.unit.push_back(call / units * 1e9);
        // The traffic loop runs full groups of lanes.
        s.traffic.push_back(traffic / (static_cast<double>(groups * lanes) * static_cast<double>(s.samples) * s.order) *
                            1e9);
        if (s.sweep == "N" && narrow != nullptr && narrowOwner != nullptr)
          s.narrower.push_back(PerCall([&] { Call(*narrow, narrowSpace.get(), s, 1,
                                                   Batch::detail::cMaxSharedPowerBytes, s.spectrum.data()); },
                                       s.narrowCalls) /
                               units * 1e9);
        if (s.sweep == "channels" && s.channels < lanes) {
          if (oneLane != nullptr)
            s.oneLane.push_back(PerCall([&] { Call(*oneLane, oneSpace.get(), s, 1, Batch::detail::cMaxSharedPowerBytes,
                                                    s.spectrum.data()); },
                                        s.oneCalls) /
                                units * 1e9);
          if (narrow != nullptr && narrowOwner != nullptr)
            s.narrower.push_back(PerCall([&] { Call(*narrow, narrowSpace.get(), s, 1,
                                                     Batch::detail::cMaxSharedPowerBytes, s.spectrum.data()); },
                                         s.narrowCalls) /
                                 units * 1e9);
        }
      }
    }
  }
  const double addLatency = Median(latency);
  // The marginal stage of the order sweep: the slope between orders 64 and 256.
  double marginal = 0;
  {
    const Shape* high[2] = {nullptr, nullptr};
    for (const Shape& s : shapes)
      if (s.sweep == "order" && (s.order == 64 || s.order == 256)) high[s.order == 256] = &s;
    if (high[0] != nullptr && high[1] != nullptr)
      marginal = (Median(high[1]->unit) * high[1]->order - Median(high[0]->unit) * high[0]->order) /
                 (high[1]->order - high[0]->order);
  }
  for (Shape& s : shapes)
    if (s.sweep == "points") {
      const double units = static_cast<double>(s.channels) * (s.points - 1), base = Median(s.base);
      s.unit = {(Median(s.unit) - base) / units * 1e9};
      s.block = {(Median(s.perBlock) - base) / units * 1e9};
    }
  std::string sweep;
  double best = 0;
  for (const Shape& s : shapes) {
    if (s.sweep != sweep) {
      sweep = s.sweep;
      best = 1e300;
      for (const Shape& t : shapes)
        if (t.sweep == sweep) best = std::min(best, Median(t.unit));
      if (sweep == "points")
        std::printf("\n%-9s %7s %8s %5s %7s %10s %7s %10s %10s\n", "points", "N", "channels", "order", "points",
                    "ns/point", "/ best", "per block", "table MiB");
      else if (sweep == "channels")
        std::printf("\n%-9s %7s %8s %5s %10s %7s %10s %10s %10s %10s\n", sweep.c_str(), "N", "channels", "order",
                    "ns/unit", "/ best", "per lane", "floor", "one lane", "narrower");
      else if (sweep == "order")
        std::printf("\n%-9s %7s %8s %5s %10s %7s %10s %10s  (add latency %.3f ns, marginal stage %.3f ns)\n",
                    sweep.c_str(), "N", "channels", "order", "ns/unit", "/ best", "traffic", "load", addLatency,
                    marginal);
      else
        std::printf("\n%-9s %7s %8s %5s %10s %7s %10s %10s %10s\n", sweep.c_str(), "N", "channels", "order",
                    "ns/unit", "/ best", "traffic", "group MiB", "narrower");
    }
    const double u = Median(s.unit);
    if (s.sweep == "points") {
      const double table = static_cast<double>((static_cast<std::size_t>(s.points) + 3) / 4 * 4) *
                           (s.order + 1) * Batch::detail::cPowerStride * sizeof(double) / 1048576.0;
      std::printf("%-9s %7zu %8zu %5d %7d %10.3f %7.2f %10.3f %10.2f\n", "", s.samples, s.channels, s.order,
                  s.points, u, u / best, Median(s.block), table);
    } else if (s.sweep == "channels") {
      const std::size_t groups = (s.channels + lanes - 1) / lanes;
      const double perLane = u * static_cast<double>(s.channels) / static_cast<double>(groups * lanes);
      const double floor = addLatency * static_cast<double>(groups) / static_cast<double>(s.channels);
      std::printf("%-9s %7zu %8zu %5d %10.3f %7.2f %10.3f %10.3f", "", s.samples, s.channels, s.order, u, u / best,
                  perLane, floor);
      if (!s.oneLane.empty()) std::printf(" %10.3f", Median(s.oneLane));
      if (!s.narrower.empty()) std::printf(" %10.3f", Median(s.narrower));
      std::printf("\n");
    } else if (s.sweep == "order") {
      std::printf("%-9s %7zu %8zu %5d %10.3f %7.2f %10.3f", "", s.samples, s.channels, s.order, u, u / best,
                  Median(s.traffic));
      if (s.order <= 32) std::printf(" %10.3f", (u - marginal) * s.order);
      std::printf("\n");
    } else {
      std::printf("%-9s %7zu %8zu %5d %10.3f %7.2f %10.3f %10.2f", "", s.samples, s.channels, s.order, u, u / best,
                  Median(s.traffic), 16.0 * static_cast<double>(lanes * s.samples) / 1048576.0);
      if (!s.narrower.empty()) std::printf(" %10.3f", Median(s.narrower));
      std::printf("\n");
    }
  }
  return 0;
}
