// The batch fit's loads and stores alone, without its arithmetic: what memory
// traffic alone costs the fit on the machine it runs on.
#ifndef MEM_BENCH_TRAFFIC_H
#define MEM_BENCH_TRAFFIC_H

#include <cstddef>
#include <vector>

namespace BenchTraffic {

inline volatile double gTrafficSink;
inline volatile double gTrafficTiny = 1e-300;

// The fit's traffic alone, per channel, sample and stage: every stage reads
// index i + 1 of both error arrays and writes index i of both, as the fit
// does, with an addition in place of its arithmetic, over a group's lanes
// (`lanes` doubles per index) as many times as the workload has groups.
#define MEM_BENCH_TRAFFIC(name, isa, L)                                                              \
  template <std::size_t G>                                                                          \
  __attribute__((target(isa))) void name##Group(double* __restrict a, double* __restrict b, std::size_t n, \
                                                int order) {                                        \
    typedef double V __attribute__((vector_size(8 * L)));                                           \
    V step;                                                                                         \
    for (std::size_t l = 0; l < L; ++l) step[l] = gTrafficTiny;                                            \
    for (std::size_t stage = 1; stage <= static_cast<std::size_t>(order) && stage + 1 < n; ++stage) \
      for (std::size_t i = 0; i + stage + 1 < n; ++i)                                               \
        for (std::size_t j = 0; j < G; j += L) {                                                    \
          V u, v;                                                                                   \
          __builtin_memcpy(&u, a + (i + 1) * G + j, sizeof u);                                      \
          __builtin_memcpy(&v, b + (i + 1) * G + j, sizeof v);                                      \
          u += step;                                                                                \
          v += step;                                                                                \
          __builtin_memcpy(a + i * G + j, &u, sizeof u);                                            \
          __builtin_memcpy(b + i * G + j, &v, sizeof v);                                            \
        }                                                                                           \
  }                                                                                                 \
  inline void name(std::vector<double>& e1, std::vector<double>& e2, std::size_t lanes, std::size_t n,    \
            int order, std::size_t groups) {                                                        \
    for (std::size_t g = 0; g < groups; ++g) {                                                      \
      if (lanes == 1)                                                                               \
        name##Group<1>(e1.data(), e2.data(), n, order);                                             \
      else if (lanes == 2)                                                                          \
        name##Group<2>(e1.data(), e2.data(), n, order);                                             \
      else if (lanes == 4)                                                                          \
        name##Group<4>(e1.data(), e2.data(), n, order);                                             \
      else if (lanes == 8)                                                                          \
        name##Group<8>(e1.data(), e2.data(), n, order);                                             \
      else                                                                                          \
        name##Group<16>(e1.data(), e2.data(), n, order);                                            \
    }                                                                                               \
    gTrafficSink = e1[0];                                                                                  \
  }
MEM_BENCH_TRAFFIC(TrafficScalar, "sse2", 1)
MEM_BENCH_TRAFFIC(TrafficSse2, "sse2", 2)
MEM_BENCH_TRAFFIC(TrafficAvx2, "avx2", 4)
MEM_BENCH_TRAFFIC(TrafficAvx512, "avx512f", 8)
#undef MEM_BENCH_TRAFFIC

// The same for a fit pooled over `trials` trials of n samples, laid one after
// another: each stage m before the last runs over every trial in turn,
// reading index i + 1 and writing index i for i < n - m - 1, as the pooled
// fit's error update does; per group of `lanes` lanes, `groups` times.
#define MEM_BENCH_POOLED_TRAFFIC(name, isa, L)                                                       \
  template <std::size_t G>                                                                          \
  __attribute__((target(isa))) void name##Group(double* __restrict a, double* __restrict b, std::size_t n, \
                                                std::size_t trials, int order) {                    \
    typedef double V __attribute__((vector_size(8 * L)));                                           \
    V step;                                                                                         \
    for (std::size_t l = 0; l < L; ++l) step[l] = gTrafficTiny;                                     \
    for (std::size_t stage = 1; stage < static_cast<std::size_t>(order); ++stage)                   \
      for (std::size_t t = 0; t < trials; ++t) {                                                    \
        double* __restrict ta = a + t * n * G;                                                      \
        double* __restrict tb = b + t * n * G;                                                      \
        for (std::size_t i = 0; i + stage + 1 < n; ++i)                                             \
          for (std::size_t j = 0; j < G; j += L) {                                                  \
            V u, v;                                                                                 \
            __builtin_memcpy(&u, ta + (i + 1) * G + j, sizeof u);                                   \
            __builtin_memcpy(&v, tb + (i + 1) * G + j, sizeof v);                                   \
            u += step;                                                                              \
            v += step;                                                                              \
            __builtin_memcpy(ta + i * G + j, &u, sizeof u);                                         \
            __builtin_memcpy(tb + i * G + j, &v, sizeof v);                                         \
          }                                                                                         \
      }                                                                                             \
  }                                                                                                 \
  inline void name(std::vector<double>& e1, std::vector<double>& e2, std::size_t lanes, std::size_t n,    \
                   std::size_t trials, int order, std::size_t groups) {                             \
    for (std::size_t g = 0; g < groups; ++g) {                                                      \
      if (lanes == 1)                                                                               \
        name##Group<1>(e1.data(), e2.data(), n, trials, order);                                     \
      else if (lanes == 2)                                                                          \
        name##Group<2>(e1.data(), e2.data(), n, trials, order);                                     \
      else if (lanes == 4)                                                                          \
        name##Group<4>(e1.data(), e2.data(), n, trials, order);                                     \
      else                                                                                          \
        name##Group<8>(e1.data(), e2.data(), n, trials, order);                                     \
    }                                                                                               \
    gTrafficSink = e1[0];                                                                           \
  }
MEM_BENCH_POOLED_TRAFFIC(PooledTrafficScalar, "sse2", 1)
MEM_BENCH_POOLED_TRAFFIC(PooledTrafficSse2, "sse2", 2)
MEM_BENCH_POOLED_TRAFFIC(PooledTrafficAvx2, "avx2", 4)
MEM_BENCH_POOLED_TRAFFIC(PooledTrafficAvx512, "avx512f", 8)
#undef MEM_BENCH_POOLED_TRAFFIC

// e1 and e2 hold at least lanes x n x trials doubles each.
inline void PooledTraffic(std::size_t packLanes, std::vector<double>& e1, std::vector<double>& e2,
                          std::size_t lanes, std::size_t n, std::size_t trials, int order, std::size_t groups) {
  if (packLanes >= 8)
    PooledTrafficAvx512(e1, e2, lanes, n, trials, order, groups);
  else if (packLanes == 4)
    PooledTrafficAvx2(e1, e2, lanes, n, trials, order, groups);
  else if (packLanes == 2)
    PooledTrafficSse2(e1, e2, lanes, n, trials, order, groups);
  else
    PooledTrafficScalar(e1, e2, lanes, n, trials, order, groups);
}

inline void Traffic(std::size_t packLanes, std::vector<double>& e1, std::vector<double>& e2, std::size_t lanes,
             std::size_t n, int order, std::size_t groups) {
  if (packLanes >= 8)
    TrafficAvx512(e1, e2, lanes, n, order, groups);
  else if (packLanes == 4)
    TrafficAvx2(e1, e2, lanes, n, order, groups);
  else if (packLanes == 2)
    TrafficSse2(e1, e2, lanes, n, order, groups);
  else
    TrafficScalar(e1, e2, lanes, n, order, groups);
}

}  // namespace BenchTraffic

#endif
