#include <iostream>

#include "framework/ParamRef.h"

Param ParamRef::sNullParam;
std::string ParamRef::sNullString = "";
