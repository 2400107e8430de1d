// The class is all inline; the unit gives the module its stream
// initialisation object.
#include <iostream>

#include "framework/EncodedString.h"
