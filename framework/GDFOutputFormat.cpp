#include <iostream>

#include "framework/GDF.h"

const bool& GDF::GDFOutputFormatBigEndianMachine() { return BigEndianMachine; }
