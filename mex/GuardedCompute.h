// The computation of a gateway, with whatever escapes it turned into the text
// of a host error. The error is raised by the caller, only after the try
// block here has released everything: the host's error is itself an exception
// and must not be raised where std::exception is caught.
#ifndef MEM_MEX_GUARDEDCOMPUTE_H
#define MEM_MEX_GUARDEDCOMPUTE_H

#include <cstdio>
#include <exception>
#include <new>

// Runs compute(); on an exception writes "Out of memory while <task>.",
// "Error while <task>: <what>" or "Unknown error while <task>." to
// `failure`, which is otherwise left as it is.
template <class Compute>
void GuardedCompute(Compute compute, const char* task, char (&failure)[512]) {
  try {
    compute();
  } catch (const std::bad_alloc&) {
    std::snprintf(failure, sizeof failure, "Out of memory while %s.", task);
  } catch (const std::exception& exception) {
    std::snprintf(failure, sizeof failure, "Error while %s: %s", task, exception.what());
  } catch (const char* text) {
    std::snprintf(failure, sizeof failure, "Error while %s: %s", task, text ? text : "");
  } catch (...) {
    std::snprintf(failure, sizeof failure, "Unknown error while %s.", task);
  }
}

#endif
