// The version report that any call of the module can ask for.
#ifndef MEM_MEX_PRINTVERSION_H
#define MEM_MEX_PRINTVERSION_H

#include "mex.h"

// Looks for a character argument "--version" or "-v" (any letter case) among
// the call's arguments and, if one is there, prints the module's version report
// through the host. fileName is the caller's source-file name; the module name
// shown is fileName cut before its last '.'. Returns true if it printed the
// report, and then the caller must do nothing else.
bool PrintVersion(const char* fileName, int nrhs, const mxArray* prhs[]);

// PrintVersion for a gateway's first step, given the gateway's source path
// (__FILE__; the name shown is its last component): an allocation failure
// while building the report is raised as the host error outOfMemoryId.
bool AnswerVersionRequest(const char* sourcePath, int nrhs, const mxArray* prhs[], const char* outOfMemoryId);

#endif
