// A pack of L doubles, one channel per lane, for kernels that run L channels
// through the same operations at once. Each lane is computed with exactly the
// operations a scalar double would see, so every lane's result is the scalar
// result bit for bit.
//
// GCC and Clang get their vector extensions, which compile to the instructions
// of whatever target the including function is built for (SSE2, AVX2, AVX-512,
// NEON) and to pairs or quadruples of them for packs wider than the target's
// registers. Other compilers, any build that defines MEM_LANES_PLAIN, and a
// single lane get a plain array whose operators loop over the lanes.
//
// Kernels use only the arithmetic operators, comparisons, v[l], and the
// functions below, which take packs by reference and return nothing: a vector
// passed or returned by value would change the calling convention between
// targets (what GCC's -Wpsabi warns of).
#if defined(MEM_KERNEL_TARGET) && !defined(MEM_SIGNAL_LANE_VECTOR_H)
#error "include signal/LaneVector.h once for the baseline before a target's copy"
#endif
#ifndef MEM_SIGNAL_LANE_VECTOR_H
#define MEM_SIGNAL_LANE_VECTOR_H

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#if !defined(MEM_LANES_PLAIN) && (defined(__GNUC__) || defined(__clang__))
#define MEM_LANES_VECTOR_EXTENSIONS 1
#endif

namespace Lanes {

// The fallback: each operator is the scalar operation on every lane, in lane
// order. A comparison gives a mask of all ones or all zeros per lane, as the
// vector extensions do. It also serves for a single lane, which GCC's vector
// extensions compile poorly (a one-element vector type is slower than this
// by a factor of two or three).
template <std::size_t L>
struct PlainMask {
  long long lane[L];
  long long operator[](std::size_t l) const { return lane[l]; }
  friend PlainMask operator&(const PlainMask& x, const PlainMask& y) {
    PlainMask r;
    for (std::size_t l = 0; l < L; ++l) r.lane[l] = x.lane[l] & y.lane[l];
    return r;
  }
  friend PlainMask operator|(const PlainMask& x, const PlainMask& y) {
    PlainMask r;
    for (std::size_t l = 0; l < L; ++l) r.lane[l] = x.lane[l] | y.lane[l];
    return r;
  }
};

template <std::size_t L>
struct PlainLanes {
  double lane[L];

  double& operator[](std::size_t l) { return lane[l]; }
  const double& operator[](std::size_t l) const { return lane[l]; }

#define MEM_LANES_BINARY(op)                                                                  \
  friend PlainLanes operator op(const PlainLanes& x, const PlainLanes& y) {                   \
    PlainLanes r;                                                                             \
    for (std::size_t l = 0; l < L; ++l) r.lane[l] = x.lane[l] op y.lane[l];                   \
    return r;                                                                                 \
  }                                                                                           \
  friend PlainLanes operator op(double x, const PlainLanes& y) {                              \
    PlainLanes r;                                                                             \
    for (std::size_t l = 0; l < L; ++l) r.lane[l] = x op y.lane[l];                           \
    return r;                                                                                 \
  }                                                                                           \
  friend PlainLanes operator op(const PlainLanes& x, double y) {                              \
    PlainLanes r;                                                                             \
    for (std::size_t l = 0; l < L; ++l) r.lane[l] = x.lane[l] op y;                           \
    return r;                                                                                 \
  }
  MEM_LANES_BINARY(+)
  MEM_LANES_BINARY(-)
  MEM_LANES_BINARY(*)
  MEM_LANES_BINARY(/)
#undef MEM_LANES_BINARY

#define MEM_LANES_COMPARE(op)                                                                 \
  friend PlainMask<L> operator op(const PlainLanes& x, const PlainLanes& y) {                 \
    PlainMask<L> r;                                                                           \
    for (std::size_t l = 0; l < L; ++l) r.lane[l] = x.lane[l] op y.lane[l] ? -1 : 0;          \
    return r;                                                                                 \
  }                                                                                           \
  friend PlainMask<L> operator op(const PlainLanes& x, double y) {                            \
    PlainMask<L> r;                                                                           \
    for (std::size_t l = 0; l < L; ++l) r.lane[l] = x.lane[l] op y ? -1 : 0;                  \
    return r;                                                                                 \
  }
  MEM_LANES_COMPARE(<)
  MEM_LANES_COMPARE(>)
  MEM_LANES_COMPARE(>=)
  MEM_LANES_COMPARE(==)
#undef MEM_LANES_COMPARE

  friend PlainLanes operator-(const PlainLanes& x) {
    PlainLanes r;
    for (std::size_t l = 0; l < L; ++l) r.lane[l] = -x.lane[l];
    return r;
  }
  PlainLanes& operator+=(const PlainLanes& y) { return *this = *this + y; }
};

#if defined(MEM_LANES_VECTOR_EXTENSIONS)

template <std::size_t L>
struct VectorOf {
  static_assert(L >= 1 && (L & (L - 1)) == 0, "the lane count must be a power of two");
  typedef double type __attribute__((vector_size(sizeof(double) * L)));
};

template <>
struct VectorOf<1> {
  typedef PlainLanes<1> type;
};

#else

template <std::size_t L>
struct VectorOf {
  typedef PlainLanes<L> type;
};

#endif

}  // namespace Lanes

template <std::size_t L>
using LaneVector = typename Lanes::VectorOf<L>::type;

// The number of lanes of a pack: both definitions hold exactly L doubles.
template <class V>
struct LaneCount {
  static constexpr std::size_t value = sizeof(V) / sizeof(double);
};

#endif  // MEM_SIGNAL_LANE_VECTOR_H

// The functions kernels call on packs. A unit that compiles a kernel for an
// instruction set of its own includes this header again with MEM_KERNEL_TARGET
// naming that set's namespace (engine/PathKernel.h), so that each set gets
// functions of its own, never one weak symbol that the linker may take from
// any set's code; any other include defines them once, in Lanes itself.
#if defined(MEM_KERNEL_TARGET) || !defined(MEM_SIGNAL_LANE_VECTOR_FUNCTIONS)
#if !defined(MEM_KERNEL_TARGET)
#define MEM_SIGNAL_LANE_VECTOR_FUNCTIONS
#endif

namespace Lanes {
#if defined(MEM_KERNEL_TARGET)
namespace MEM_KERNEL_TARGET {
#endif

// Every lane set to x (written lane by lane: 0 + x would turn -0 into +0;
// cleared first, as writing one lane of a vector reads the others).
template <class V>
inline void Broadcast(V& out, double x) {
  out = V{};
  for (std::size_t l = 0; l < LaneCount<V>::value; ++l) out[l] = x;
}

// out = mask ? ifTrue : ifFalse, lane by lane; mask comes from a comparison.
template <class V, class M>
inline void Select(V& out, const M& mask, const V& ifTrue, const V& ifFalse) {
  out = mask ? ifTrue : ifFalse;
}

template <std::size_t L>
inline void Select(PlainLanes<L>& out, const PlainMask<L>& mask, const PlainLanes<L>& ifTrue,
                   const PlainLanes<L>& ifFalse) {
  for (std::size_t l = 0; l < L; ++l) out[l] = mask[l] ? ifTrue[l] : ifFalse[l];
}

#if defined(MEM_LANES_VECTOR_EXTENSIONS)
// One round of Transpose: the block of lanes j & s of a and the block of
// lanes j & ~s of b trade places, s a power of two below L.
template <std::size_t s, class V, std::size_t... J>
inline void SwapBlocks(V& a, V& b, std::index_sequence<J...>) {
  constexpr std::size_t L = sizeof...(J);
  const V low = __builtin_shufflevector(a, b, ((J & s) != 0 ? L + J - s : J)...);
  const V high = __builtin_shufflevector(a, b, ((J & s) != 0 ? L + J : J + s)...);
  a = low;
  b = high;
}

template <std::size_t s, std::size_t i, class V>
inline void SwapBlocksOfRow(V* rows) {
  if constexpr ((i & s) == 0) SwapBlocks<s>(rows[i], rows[i + s], std::make_index_sequence<LaneCount<V>::value>());
}

// Every pair of a round written out (GCC at -O2 keeps a loop over the rows,
// and the rows then pass through memory between rounds), so that a
// transposition of packs held in locals stays in registers.
template <std::size_t s, class V, std::size_t... I>
inline void TransposeRounds(V* rows, std::index_sequence<I...>) {
  (SwapBlocksOfRow<s, I>(rows), ...);
  if constexpr (s > 1) TransposeRounds<s / 2>(rows, std::index_sequence<I...>());
}
#endif

// L packs of L lanes as a matrix, transposed in place: lane j of rows[i]
// goes to lane i of rows[j]. Values only move, by whole-register shuffles
// (log2 L rounds, each swapping the off-diagonal blocks of one size) in
// place of L * L single-lane stores.
template <class V>
inline void Transpose(V* rows) {
  constexpr std::size_t L = LaneCount<V>::value;
  if constexpr (std::is_same<V, PlainLanes<L>>::value) {
    for (std::size_t i = 0; i < L; ++i)
      for (std::size_t j = i + 1; j < L; ++j) {
        const double t = rows[i][j];
        rows[i][j] = rows[j][i];
        rows[j][i] = t;
      }
  } else {
#if defined(MEM_LANES_VECTOR_EXTENSIONS)
    if constexpr (L > 1) TransposeRounds<L / 2>(rows, std::make_index_sequence<L>());
#endif
  }
}

// Two packs run as one group of twice the lanes: lanes 0 .. L - 1 in the
// first, L .. 2L - 1 in the second. Every operation is the pack's operation
// on each half, so each lane still sees the scalar operations; what changes
// is that the two halves' serial sums are independent chains, which the core
// overlaps where one pack alone waits on its add latency. Two register-sized
// packs, not one pack of 2L: GCC keeps a pack wider than the target's
// registers in memory. Defined per instruction set, as the functions are, so
// that its operators are that set's code.
// A pair's operations are always inlined, even in a build without
// optimisation: out of line, each would be a call between the kernel's
// instructions, and the kernel would hold none of its path's own.
#if defined(__GNUC__) || defined(__clang__)
#define MEM_CHAIN_INLINE __attribute__((always_inline)) inline
#else
#define MEM_CHAIN_INLINE inline
#endif

template <class V>
struct ChainPair;

template <class M>
struct ChainPairMask {
  M half[2];
  MEM_CHAIN_INLINE long long operator[](std::size_t l) const {
    constexpr std::size_t L = sizeof(M) / sizeof(long long);
    return half[l / L][l % L];
  }
};

template <class V>
struct ChainPair {
  V half[2];

  static constexpr std::size_t cPackLanes = sizeof(V) / sizeof(double);
  // A lane to read or write (Clang binds no reference to a vector's element).
  struct Lane {
    V* pack;
    std::size_t lane;
    MEM_CHAIN_INLINE Lane& operator=(double x) {
      (*pack)[lane] = x;
      return *this;
    }
    MEM_CHAIN_INLINE operator double() const { return (*pack)[lane]; }
  };
  MEM_CHAIN_INLINE Lane operator[](std::size_t l) { return Lane{&half[l / cPackLanes], l % cPackLanes}; }
  MEM_CHAIN_INLINE double operator[](std::size_t l) const { return half[l / cPackLanes][l % cPackLanes]; }

#define MEM_CHAINS_BINARY(op)                                                       \
  friend MEM_CHAIN_INLINE ChainPair operator op(const ChainPair& x, const ChainPair& y) {            \
    return ChainPair{{x.half[0] op y.half[0], x.half[1] op y.half[1]}};             \
  }                                                                                 \
  friend MEM_CHAIN_INLINE ChainPair operator op(double x, const ChainPair& y) {                      \
    return ChainPair{{x op y.half[0], x op y.half[1]}};                             \
  }                                                                                 \
  friend MEM_CHAIN_INLINE ChainPair operator op(const ChainPair& x, double y) {                      \
    return ChainPair{{x.half[0] op y, x.half[1] op y}};                             \
  }
  MEM_CHAINS_BINARY(+)
  MEM_CHAINS_BINARY(-)
  MEM_CHAINS_BINARY(*)
  MEM_CHAINS_BINARY(/)
#undef MEM_CHAINS_BINARY

  typedef decltype(V{} < V{}) HalfMask;
#define MEM_CHAINS_COMPARE(op)                                                           \
  friend MEM_CHAIN_INLINE ChainPairMask<HalfMask> operator op(const ChainPair& x, const ChainPair& y) {   \
    return ChainPairMask<HalfMask>{{x.half[0] op y.half[0], x.half[1] op y.half[1]}};    \
  }                                                                                      \
  friend MEM_CHAIN_INLINE ChainPairMask<HalfMask> operator op(const ChainPair& x, double y) {             \
    return ChainPairMask<HalfMask>{{x.half[0] op y, x.half[1] op y}};                    \
  }
  MEM_CHAINS_COMPARE(<)
  MEM_CHAINS_COMPARE(>)
  MEM_CHAINS_COMPARE(>=)
  MEM_CHAINS_COMPARE(==)
#undef MEM_CHAINS_COMPARE

  friend MEM_CHAIN_INLINE ChainPair operator-(const ChainPair& x) { return ChainPair{{-x.half[0], -x.half[1]}}; }
};

template <class V, class M>
MEM_CHAIN_INLINE void Select(ChainPair<V>& out, const ChainPairMask<M>& mask, const ChainPair<V>& ifTrue,
                   const ChainPair<V>& ifFalse) {
  Select(out.half[0], mask.half[0], ifTrue.half[0], ifFalse.half[0]);
  Select(out.half[1], mask.half[1], ifTrue.half[1], ifFalse.half[1]);
}

// A pack read from doubles of any alignment.
template <class V>
inline void Load(V& out, const double* from) {
  V value;
  std::memcpy(&value, from, sizeof value);
  out = value;
}

// C independent chains each of a multiply and an add of packs, `rounds`
// times over: the fit's arithmetic where no chain waits on another, so that
// with enough chains its time is what the core's pipes take for a pack (the
// engine times it to choose between paths of the same group width). one and
// tiny come from the caller so that nothing folds, and every chain starts
// from a value of its own: chains that all started from `one` were merged by
// GCC into one multiply and one add chain, so the probe timed their latency,
// the same for 256-bit and 512-bit packs on any core, and could not see a
// core that runs 512-bit operations as two halves. Unrolled, so that the
// chains stay in registers (at -O2 GCC keeps a loop's array of packs in
// memory, and the probe then times store forwarding); the result only keeps
// the chains alive.
template <class V, int C>
inline double MultiplyAddChains(std::size_t rounds, double one, double tiny) {
  V m{}, c{};
  for (std::size_t l = 0; l < LaneCount<V>::value; ++l) {
    m[l] = one;
    c[l] = tiny;
  }
  V p[C], s[C];
#pragma GCC unroll 16
  for (int j = 0; j < C; ++j) {
    const double start = one + tiny * static_cast<double>(j + 1);
    for (std::size_t l = 0; l < LaneCount<V>::value; ++l) {
      p[j][l] = start;
      s[j][l] = -start;
    }
  }
  for (std::size_t i = 0; i < rounds; ++i) {
#pragma GCC unroll 16
    for (int j = 0; j < C; ++j) {
      p[j] = p[j] * m;
      s[j] = s[j] + c;
    }
  }
  V total = p[0] + s[0];
#pragma GCC unroll 16
  for (int j = 1; j < C; ++j) total = total + (p[j] + s[j]);
  return total[0];
}

// Whether any lane of a mask is set.
template <class M>
inline bool Any(const M& mask, std::size_t lanes) {
  for (std::size_t l = 0; l < lanes; ++l)
    if (mask[l]) return true;
  return false;
}

#if defined(MEM_KERNEL_TARGET)
}  // namespace MEM_KERNEL_TARGET
#endif
}  // namespace Lanes

#endif  // the functions on packs
