#include <iostream>

#include "framework/SignalType.h"

#include <limits>

namespace {
double LargestFloat() { return static_cast<double>(std::numeric_limits<float>::max()); }
}  // namespace

// float24 has the float32 limits although it is only 3 bytes wide.
SignalTypeProperty SignalTypeProperties[SignalType::numTypes] = {
    {SignalType::int16, "int16", 2, -32768.0, 32767.0},
    {SignalType::float24, "float24", 3, -LargestFloat(), LargestFloat()},
    {SignalType::float32, "float32", 4, -LargestFloat(), LargestFloat()},
    {SignalType::int32, "int32", 4, -2147483648.0, 2147483647.0},
};
