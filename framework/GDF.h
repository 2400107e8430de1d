// Declarations shared by the units that write EDF and GDF files. The module
// carries only their byte-order flag.
#ifndef MEM_FRAMEWORK_GDF_H
#define MEM_FRAMEWORK_GDF_H

#include <cstdint>
#include <cstring>

namespace GDF {

// True when the processor stores multi-byte integers most significant byte
// first: the bytes 0x00 0x01 read natively as 1.
inline bool IsBigEndian() {
  const unsigned char bytes[2] = {0x00, 0x01};
  std::uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value == 1;
}

// A file-level constant: every unit that includes this header computes its
// own copy when it loads.
const bool BigEndianMachine = IsBigEndian();

// Each unit's own copy, so that all of them can be checked.
const bool& EDFOutputBaseBigEndianMachine();
const bool& EDFOutputFormatBigEndianMachine();
const bool& GDFOutputFormatBigEndianMachine();
const bool& GDFBigEndianMachine();

}  // namespace GDF

#endif
