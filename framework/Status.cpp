#include <iostream>

#include "framework/Status.h"

const Status Status::Fail("Error", 498);
