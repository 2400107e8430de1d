#include <iostream>

#include "framework/GDF.h"

const bool& GDF::EDFOutputFormatBigEndianMachine() { return BigEndianMachine; }
