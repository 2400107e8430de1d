#include "PrintVersion.h"

#include "framework/AsciiCase.h"
#include "framework/VersionInfo.h"

#include <iostream>  // this unit's standard stream initialisation object
#include <new>
#include <sstream>
#include <string>

namespace {

// Parsed afresh at every report.
const char* const cVersionString = "$Version: 2.x $ $Build Date: Jan 12 2009 $";
const char* const cCopyright = " (C) 2000-2026, the mem developers";
const char* const cWebAddress = " https://mem.invalid/";

// The generation of the host interface the module was built for.
const char* const version = "MATLAB R14 native";

bool IsVersionRequest(const mxArray* argument) {
  if (mxGetClassID(argument) != mxCHAR_CLASS) return false;
  char* text = mxArrayToString(argument);
  const bool request =
      text != nullptr && (AsciiCase::Compare(text, "--version") == 0 || AsciiCase::Compare(text, "-v") == 0);
  mxFree(text);
  return request;
}

}  // namespace

extern "C" const char* mexVersion() { return version; }

bool PrintVersion(const char* fileName, int nrhs, const mxArray* prhs[]) {
  bool request = false;
  for (int i = 0; i < nrhs && !request; ++i) request = IsVersionRequest(prhs[i]);
  if (!request) return false;

  // A stream that fails to allocate sets badbit and carries on, which would
  // print a report with entries left out: with badbit in the mask the
  // failure's std::bad_alloc is rethrown to the caller.
  VersionInfo versionInfo;
  std::istringstream versionText(cVersionString);
  versionText.exceptions(std::ios_base::badbit);
  versionInfo.ReadFromStream(versionText);

  std::string moduleName(fileName ? fileName : "");
  const std::string::size_type dot = moduleName.rfind('.');
  if (dot != std::string::npos) moduleName.erase(dot);

  // Appends, not a stream, so that an allocation failure throws
  // std::bad_alloc rather than cutting the report short.
  std::string report = moduleName + " Norvane mex file:\n";
  for (auto entry = versionInfo.rbegin(); entry != versionInfo.rend(); ++entry)
    report.append(" ").append(entry->first).append(": ").append(entry->second).append("\n");
  report.append(cCopyright).append("\n").append(cWebAddress).append("\n");
  // One print with "%s", so that a '%' in the text stays a '%'.
  mexPrintf("%s", report.c_str());
  return true;
}

bool AnswerVersionRequest(const char* sourcePath, int nrhs, const mxArray* prhs[], const char* outOfMemoryId) {
  const char* name = sourcePath;
  for (const char* p = sourcePath; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  // Only std::bad_alloc is caught here: the host's own error must pass
  // untouched, and this one is raised once the try block is left.
  bool printed = false;
  bool outOfMemory = false;
  try {
    printed = PrintVersion(name, nrhs, prhs);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (outOfMemory) mexErrMsgIdAndTxt(outOfMemoryId, "%s", "Out of memory while printing the version report.");
  return printed;
}
