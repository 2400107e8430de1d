// The stream tests install their own handlers, but the streams' default
// handler still calls the host's error call. Raising it as a host does lets
// these tests link without a module.
#include <stdexcept>

#include "mex.h"

void mexErrMsgTxt(const char* message) { throw std::runtime_error(message); }
