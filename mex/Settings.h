// How a call computes, from the environment, read at every call so that a
// user may change it between calls: MEM_SIMD names the instruction-set path
// and MEM_THREADS the number of threads.
#ifndef MEM_MEX_SETTINGS_H
#define MEM_MEX_SETTINGS_H

#include "ChannelGroups.h"
#include "SimdPath.h"

struct ComputeSettings {
  const PathKernel* kernel;
  // MEM_SIMD unset, empty or "auto": the widest path this CPU has, and a call
  // may take narrower lanes to feed its threads.
  bool automaticPath;
  ChannelGroups::Threads threads;
};

// False, with the host's message in `error`, for a setting this module
// cannot follow: an unknown MEM_SIMD name, a path this CPU or build lacks, or
// a MEM_THREADS that is not a count from 1 to 1024.
bool SettingsFromEnvironment(ComputeSettings& settings, char (&error)[256]);

#endif
