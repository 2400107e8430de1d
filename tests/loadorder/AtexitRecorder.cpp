#include "AtexitRecorder.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Plain arrays: registrations arrive before any constructor of this program
// has run.
constexpr int cMaxRegistrations = 4096;
AtexitRecorder::Registration gRegistrations[cMaxRegistrations];
int gRegistered = 0;
int gDestroyed[cMaxRegistrations];
int gDestroyedCount = 0;
bool gRecording = false;

using AtexitFunction = int (*)(void (*)(void*), void*, void*);

AtexitFunction Real() {
  static const AtexitFunction real = reinterpret_cast<AtexitFunction>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  if (real == nullptr) {
    std::fputs("__cxa_atexit not found after this program\n", stderr);
    std::abort();
  }
  return real;
}

void LoggedDestruction(void* record) {
  const auto* registration = static_cast<const AtexitRecorder::Registration*>(record);
  const int index = static_cast<int>(registration - gRegistrations);
  gDestroyed[gDestroyedCount++] = index;
  registration->destructor(registration->object);
}

}  // namespace

extern "C" int __cxa_atexit(void (*destructor)(void*), void* object, void* owner) noexcept {
  if (!gRecording || gRegistered == cMaxRegistrations) return Real()(destructor, object, owner);
  AtexitRecorder::Registration& record = gRegistrations[gRegistered++];
  record = {destructor, object, owner};
  // Same owner, so the destruction still runs when that object is unloaded.
  return Real()(&LoggedDestruction, &record, owner);
}

namespace AtexitRecorder {

void SetRecording(bool on) { gRecording = on; }
int RegistrationCount() { return gRegistered; }
const Registration& RegistrationAt(int index) { return gRegistrations[index]; }
int DestroyedCount() { return gDestroyedCount; }
int DestroyedAt(int position) { return gDestroyed[position]; }

}  // namespace AtexitRecorder
