#include "Settings.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Null, with the message in `error`, for an unknown name or a path this CPU
// or build lacks.
const PathKernel* KernelFromEnvironment(char (&error)[256], bool& automatic) {
  const char* text = std::getenv("MEM_SIMD");
  automatic = text == nullptr || *text == '\0' || NamesAuto(text);
  if (automatic) return KernelFor(BestPath());
  SimdPath path;
  if (!PathFromName(text, path)) {
    std::snprintf(error, sizeof error,
                  "Unknown MEM_SIMD value '%.64s': expected auto, scalar, sse2, avx2, avx512 or neon.", text);
    return nullptr;
  }
  const PathKernel* kernel = KernelFor(path);
  if (kernel == nullptr)
    std::snprintf(error, sizeof error, "MEM_SIMD=%s: this CPU or build does not support that path.", Name(path));
  return kernel;
}

// A count from 1 to cMaxThreads, used for every call with enough channels;
// unset or empty, every core this process may run on, for calls large enough
// to gain from them. False for any other text.
const unsigned cMaxThreads = 1024;
bool ThreadsFromEnvironment(ChannelGroups::Threads& threads) {
  const char* text = std::getenv("MEM_THREADS");
  if (text == nullptr || *text == '\0') {
    threads = {ChannelGroups::AvailableCores(), false};
    return true;
  }
  unsigned long count = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9' || count > cMaxThreads) return false;
    count = count * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (count < 1 || count > cMaxThreads) return false;
  threads = {static_cast<unsigned>(count), true};
  return true;
}

}  // namespace

bool SettingsFromEnvironment(ComputeSettings& settings, char (&error)[256]) {
  settings.kernel = KernelFromEnvironment(error, settings.automaticPath);
  if (settings.kernel == nullptr) return false;
  if (!ThreadsFromEnvironment(settings.threads)) {
    std::snprintf(error, sizeof error, "MEM_THREADS must be unset or a whole number from 1 to 1024.");
    return false;
  }
  return true;
}
