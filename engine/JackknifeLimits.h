// The bounds of the jackknife's intervals (see Jackknife in Engine.h): what
// one channel may ask of it, and how much of the channels' fits it holds at
// once. Internal to the engine; the tests reach the fits' budget.
#ifndef MEM_ENGINE_JACKKNIFELIMITS_H
#define MEM_ENGINE_JACKKNIFELIMITS_H

#include <cstddef>

namespace JackknifeLimits {

// Segments of one channel. Besides its lanes' work each of the T + 1 fits of
// a channel walks the channel's T segments, so that T^2 alone costs time
// whatever the samples and order.
constexpr std::size_t cMaxSegments = std::size_t(1) << 16;

// Lane work of one channel: (T + 1) x (its samples that are not NaN + bins x
// evaluations per bin) x max(order, 1), the fits' passes over the samples and
// over the evaluation points. 2^43 is about half an hour on one thread at
// the lanes' throughput (some 0.2 ns per lane, sample and stage).
constexpr unsigned long long cMaxWork = 1ULL << 43;

// Values of the fits held at once, 8 bytes each (512 MiB, the order of the
// evaluation grid's bound): one channel's (T + 1) x bins may not exceed it,
// and the channels are computed in batches whose fits, with the words each fit
// needs to be described, stay within it.
constexpr std::size_t cFitValues = std::size_t(1) << 26;

// The bounds in force: cFitValues and cMaxSegments unless a test has set
// others (0 restores them). The settings are for tests only, so that the
// largest channels within the bounds can be computed where the full ones
// take minutes (sanitizer builds): a call reads each once.
std::size_t FitValues();
void SetFitValuesForTests(std::size_t values);
std::size_t MostSegments();
void SetMostSegmentsForTests(std::size_t segments);

}  // namespace JackknifeLimits

#endif
