// The framework's sample types and their properties.
#ifndef MEM_FRAMEWORK_SIGNAL_TYPE_H
#define MEM_FRAMEWORK_SIGNAL_TYPE_H

class SignalType {
 public:
  enum Type { int16 = 0, float24 = 1, float32 = 2, int32 = 3, numTypes };
};

struct SignalTypeProperty {
  int mCode;
  const char* mName;
  int mSize;  // bytes
  double mMin;
  double mMax;
};

// Row i describes the type with code i. The floating-point limits are filled
// in at load; the rest is constant data.
extern SignalTypeProperty SignalTypeProperties[SignalType::numTypes];

#endif
