// Whether the user has asked the host to stop the current call (Ctrl-C), and
// handing that request to the host. The host's own interrupt check is looked
// up at run time, so the module still loads in a host that has none; there
// nothing is ever pending.
#ifndef MEM_MEX_HOSTINTERRUPT_H
#define MEM_MEX_HOSTINTERRUPT_H

#include <cstddef>

namespace HostInterrupt {

// Cheap; called only on the host's calling thread.
bool Pending();

// Hands the pending interrupt to the host as the host's own exception. Call
// it only outside any try block that catches everything, after all buffers
// are released. If the host has withdrawn the request, the call ends with
// the host error `withdrawn` (and its identifier) instead.
[[noreturn]] void Raise(const char* identifier, const char* withdrawn = "Interrupted while computing the spectrum.");

// Calls write(i) for i = 0 .. count - 1, handing a pending interrupt to the
// host every 2^16 values: 16 million values take about 0.1 s to write, and
// Ctrl-C is looked for as often as while computing.
template <class Write>
void WritePolled(std::size_t count, const char* identifier, Write write) {
  constexpr std::size_t cBetweenPolls = std::size_t(1) << 16;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % cBetweenPolls == 0 && i > 0 && Pending()) Raise(identifier);
    write(i);
  }
}

}  // namespace HostInterrupt

#endif
