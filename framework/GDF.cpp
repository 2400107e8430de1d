#include <iostream>

#include "framework/GDF.h"

const bool& GDF::GDFBigEndianMachine() { return BigEndianMachine; }
