// Records the destructions the process registers with the C++ run time and
// which of them have run, by standing in for __cxa_atexit: each registration
// is passed on under the same owner, wrapped so that running it is logged.
#ifndef MEM_TESTS_LOADORDER_ATEXITRECORDER_H
#define MEM_TESTS_LOADORDER_ATEXITRECORDER_H

namespace AtexitRecorder {

struct Registration {
  void (*destructor)(void*);
  void* object;
  void* owner;  // the registering object's DSO handle
};

// Registrations are recorded only while recording is on.
void SetRecording(bool on);
int RegistrationCount();
const Registration& RegistrationAt(int index);
// The indices of recorded registrations whose destructors have run, in the
// order they ran.
int DestroyedCount();
int DestroyedAt(int position);

}  // namespace AtexitRecorder

#endif
