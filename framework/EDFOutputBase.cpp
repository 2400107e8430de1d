#include <iostream>

#include "framework/GDF.h"

const bool& GDF::EDFOutputBaseBigEndianMachine() { return BigEndianMachine; }
