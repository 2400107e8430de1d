// The MEX calls the module uses, for building it against our own test host
// (mex/host/MexHost.cpp) instead of MATLAB or Octave. A real host build uses
// the host's own header in place of this one; the module's sources are the same.
#ifndef MEM_HOST_MEX_H
#define MEM_HOST_MEX_H

#include <cstddef>

extern "C" {

typedef struct mxArray_tag mxArray;
typedef std::size_t mwSize;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCHAR_CLASS = 4,
  mxDOUBLE_CLASS = 6,
  mxINT32_CLASS = 12
} mxClassID;

// Entries the module exports.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
const char* mexVersion();

// Array queries. Numeric data is column-major.
std::size_t mxGetM(const mxArray* array);
std::size_t mxGetN(const mxArray* array);
std::size_t mxGetNumberOfElements(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsComplex(const mxArray* array);
mxClassID mxGetClassID(const mxArray* array);
double* mxGetPr(const mxArray* array);

mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize columns, mxComplexity complexity);

// A newly allocated NUL-terminated copy of a character array; release with mxFree.
char* mxArrayToString(const mxArray* array);
void mxFree(void* block);

// Raises a host error with the text and ends the current call: never returns.
[[noreturn]] void mexErrMsgTxt(const char* message);
int mexPrintf(const char* format, ...);
// Registers the function the host calls before it unloads the module.
int mexAtExit(void (*function)(void));

}  // extern "C"

#endif
