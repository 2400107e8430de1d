// Our own MEX host: the calls of mex.h over a small array store, and the call
// harness of MexHost.h. Array and string storage comes from the C allocator,
// not from operator new, so that tests may make the module's own allocations
// fail without touching the host's.
#include "MexHost.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <typeinfo>

struct mxArray_tag {
  mxClassID classID;
  std::size_t rows;
  std::size_t columns;
  void* real;       // double, int32 or char elements, column-major
  double* imaginary;  // only for complex double arrays
  bool createdInCall;  // made by the module through mxCreateDoubleMatrix in the current call
  mxArray_tag* previous;
  mxArray_tag* next;
};

namespace {

// Every live array is on this list, every unreleased string on the next.
mxArray_tag* sArrays = nullptr;
std::size_t sLiveArrays = 0;

struct StringBlock {
  StringBlock* previous;
  StringBlock* next;
  bool createdInCall;
  // the characters follow the header
};
StringBlock* sStrings = nullptr;
std::size_t sOutstandingStrings = 0;
std::size_t sStringConversions = 0;
std::size_t sInvalidFrees = 0;

std::size_t sElementLimit = std::size_t(1) << 27;  // 1 GiB of doubles

void (*sAtExit)(void) = nullptr;

std::string sPrinted;
int sPrintCalls = 0;

std::size_t ElementSize(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS: return sizeof(double);
    case mxINT32_CLASS: return sizeof(std::int32_t);
    case mxCHAR_CLASS: return sizeof(char);
    default: return 1;
  }
}

// Returns nullptr when the request exceeds the limit or the C allocator fails.
mxArray_tag* NewArray(mxClassID id, std::size_t rows, std::size_t columns, bool complex) {
  if (columns != 0 && rows > std::numeric_limits<std::size_t>::max() / columns) return nullptr;
  const std::size_t elements = rows * columns;
  if (elements > sElementLimit) return nullptr;
  auto* array = static_cast<mxArray_tag*>(std::calloc(1, sizeof(mxArray_tag)));
  if (!array) return nullptr;
  array->classID = id;
  array->rows = rows;
  array->columns = columns;
  if (elements > 0) {
    array->real = std::calloc(elements, ElementSize(id));
    if (complex) array->imaginary = static_cast<double*>(std::calloc(elements, sizeof(double)));
    if (!array->real || (complex && !array->imaginary)) {
      std::free(array->real);
      std::free(array->imaginary);
      std::free(array);
      return nullptr;
    }
  } else if (complex) {
    // An empty complex array still has an imaginary part; a marker block says so.
    array->imaginary = static_cast<double*>(std::calloc(1, sizeof(double)));
  }
  array->next = sArrays;
  if (sArrays) sArrays->previous = array;
  sArrays = array;
  ++sLiveArrays;
  return array;
}

void DestroyArray(mxArray_tag* array) {
  if (!array) return;
  if (array->previous) array->previous->next = array->next;
  else sArrays = array->next;
  if (array->next) array->next->previous = array->previous;
  --sLiveArrays;
  std::free(array->real);
  std::free(array->imaginary);
  std::free(array);
}

MexHost::ArrayPtr Checked(mxArray_tag* array) {
  if (!array) throw std::bad_alloc();
  return MexHost::ArrayPtr(array);
}

void UnlinkString(StringBlock* block) {
  if (block->previous) block->previous->next = block->next;
  else sStrings = block->next;
  if (block->next) block->next->previous = block->previous;
  --sOutstandingStrings;
  std::free(block);
}

char* Characters(StringBlock* block) { return reinterpret_cast<char*>(block + 1); }

}  // namespace

// ---- The host calls of mex.h ----------------------------------------------

extern "C" {

std::size_t mxGetM(const mxArray* array) { return array->rows; }
std::size_t mxGetN(const mxArray* array) { return array->columns; }
std::size_t mxGetNumberOfElements(const mxArray* array) { return array->rows * array->columns; }
bool mxIsDouble(const mxArray* array) { return array->classID == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* array) { return array->imaginary != nullptr; }
mxClassID mxGetClassID(const mxArray* array) { return array->classID; }

// Like a real host: no data pointer for an empty array, and none of the wrong class.
double* mxGetPr(const mxArray* array) {
  if (array->classID != mxDOUBLE_CLASS) return nullptr;
  return static_cast<double*>(array->real);
}

mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize columns, mxComplexity complexity) {
  mxArray_tag* array = NewArray(mxDOUBLE_CLASS, rows, columns, complexity == mxCOMPLEX);
  if (!array) mexErrMsgTxt("Requested array is larger than the host can provide.");
  array->createdInCall = true;
  return array;
}

char* mxArrayToString(const mxArray* array) {
  ++sStringConversions;
  if (array->classID != mxCHAR_CLASS) return nullptr;
  const std::size_t length = array->rows * array->columns;
  auto* block = static_cast<StringBlock*>(std::malloc(sizeof(StringBlock) + length + 1));
  if (!block) return nullptr;
  block->previous = nullptr;
  block->next = sStrings;
  block->createdInCall = true;
  if (sStrings) sStrings->previous = block;
  sStrings = block;
  ++sOutstandingStrings;
  char* text = Characters(block);
  if (length > 0) std::memcpy(text, array->real, length);
  text[length] = '\0';
  return text;
}

void mxFree(void* pointer) {
  if (!pointer) return;
  // Only blocks we handed out are released; anything else is counted, not touched.
  for (StringBlock* block = sStrings; block; block = block->next) {
    if (Characters(block) == pointer) {
      UnlinkString(block);
      return;
    }
  }
  ++sInvalidFrees;
}

void mexErrMsgTxt(const char* message) { throw MexHost::HostError(message ? message : ""); }

int mexPrintf(const char* format, ...) {
  ++sPrintCalls;
  va_list arguments;
  va_start(arguments, format);
  va_list measure;
  va_copy(measure, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length > 0) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    sPrinted += text;
  }
  va_end(arguments);
  return length;
}

int mexAtExit(void (*function)(void)) {
  sAtExit = function;
  return 0;
}

}  // extern "C"

// ---- The harness ------------------------------------------------------------

namespace MexHost {

void ArrayDeleter::operator()(mxArray* array) const { DestroyArray(array); }

ArrayPtr Double(std::size_t rows, std::size_t columns, const std::vector<double>& values) {
  ArrayPtr array = Checked(NewArray(mxDOUBLE_CLASS, rows, columns, false));
  if (!values.empty()) {
    if (values.size() != rows * columns) throw std::invalid_argument("MexHost::Double: size mismatch");
    std::copy(values.begin(), values.end(), static_cast<double*>(array->real));
  }
  return array;
}

ArrayPtr Row(const std::vector<double>& values) { return Double(1, values.size(), values); }
ArrayPtr Column(const std::vector<double>& values) { return Double(values.size(), 1, values); }

ArrayPtr ComplexDouble(std::size_t rows, std::size_t columns, const std::vector<double>& real,
                       const std::vector<double>& imaginary) {
  if (real.size() != rows * columns || imaginary.size() != rows * columns)
    throw std::invalid_argument("MexHost::ComplexDouble: size mismatch");
  ArrayPtr array = Checked(NewArray(mxDOUBLE_CLASS, rows, columns, true));
  std::copy(real.begin(), real.end(), static_cast<double*>(array->real));
  if (!imaginary.empty()) std::copy(imaginary.begin(), imaginary.end(), array->imaginary);
  return array;
}

ArrayPtr Int32(std::size_t rows, std::size_t columns, const std::vector<std::int32_t>& values) {
  ArrayPtr array = Checked(NewArray(mxINT32_CLASS, rows, columns, false));
  if (!values.empty()) {
    if (values.size() != rows * columns) throw std::invalid_argument("MexHost::Int32: size mismatch");
    std::copy(values.begin(), values.end(), static_cast<std::int32_t*>(array->real));
  }
  return array;
}

ArrayPtr String(const std::string& text) {
  ArrayPtr array = Checked(NewArray(mxCHAR_CLASS, 1, text.size(), false));
  if (!text.empty()) std::memcpy(array->real, text.data(), text.size());
  return array;
}

std::vector<double> Values(const mxArray* array) {
  if (!array || array->classID != mxDOUBLE_CLASS || !array->real) return {};
  const auto* data = static_cast<const double*>(array->real);
  return std::vector<double>(data, data + array->rows * array->columns);
}

std::size_t LiveArrays() { return sLiveArrays; }
std::size_t OutstandingStrings() { return sOutstandingStrings; }
std::size_t StringConversions() { return sStringConversions; }
std::size_t InvalidFrees() { return sInvalidFrees; }
void ResetPrinted() {
  sPrinted.clear();
  sPrintCalls = 0;
}
const std::string& Printed() { return sPrinted; }
int PrintCalls() { return sPrintCalls; }
void SetArrayElementLimit(std::size_t elements) { sElementLimit = elements; }
std::size_t ArrayElementLimit() { return sElementLimit; }

bool RunAtExit() {
  void (*function)(void) = sAtExit;
  sAtExit = nullptr;
  if (function == nullptr) return false;
  function();
  return true;
}

const mxArray* CallResult::Output(std::size_t slot) const {
  return slot < outputs.size() ? outputs[slot].get() : nullptr;
}

std::vector<double> CallResult::OutputValues(std::size_t slot) const { return Values(Output(slot)); }

bool CallResult::Clean() const { return Faults().empty(); }

std::string CallResult::Faults() const {
  std::string faults;
  if (!escaped.empty()) faults += "exception escaped the call: " + escaped + "; ";
  if (wroteExtraSlot) faults += "an output slot beyond those requested was set; ";
  if (strayArrays) faults += std::to_string(strayArrays) + " array(s) created but not returned; ";
  if (leakedStrings) faults += std::to_string(leakedStrings) + " string(s) not released; ";
  if (invalidFrees) faults += std::to_string(invalidFrees) + " mxFree of a block the host did not hand out; ";
  return faults;
}

CallResult Call(int nlhs, const std::vector<const mxArray*>& arguments) {
  // Nothing is allocated between here and mexFunction, so that tests can make
  // the module's first allocation fail.
  CallResult result;
  const std::size_t slots = static_cast<std::size_t>(std::max(nlhs, 1));
  const std::size_t guardSlots = 2;
  static mxArray* plhs[cMaxOutputs + guardSlots];
  if (slots > cMaxOutputs) throw std::invalid_argument("MexHost::Call: too many outputs requested");
  std::fill(std::begin(plhs), std::end(plhs), nullptr);
  // The module only reads the argument list.
  const mxArray** prhs = const_cast<const mxArray**>(arguments.data());
  for (mxArray_tag* array = sArrays; array; array = array->next) array->createdInCall = false;
  for (StringBlock* block = sStrings; block; block = block->next) block->createdInCall = false;
  const std::size_t invalidFreesBefore = sInvalidFrees;
  ResetPrinted();

  try {
    mexFunction(nlhs, plhs, static_cast<int>(arguments.size()), prhs);
  } catch (const HostError& error) {
    result.failed = true;
    result.error = error.what();
  } catch (const std::exception& exception) {
    result.escaped = std::string(typeid(exception).name()) + ": " + exception.what();
  } catch (const char* text) {
    result.escaped = std::string("C string: ") + (text ? text : "(null)");
  } catch (...) {
    result.escaped = "exception of unknown type";
  }

  result.printed = sPrinted;
  result.printCalls = sPrintCalls;
  result.invalidFrees = sInvalidFrees - invalidFreesBefore;
  for (std::size_t slot = slots; slot < slots + guardSlots; ++slot)
    if (plhs[slot]) result.wroteExtraSlot = true;

  for (mxArray_tag* array = sArrays; array; array = array->next)
    if (array->createdInCall) ++result.arraysCreated;

  // Take the returned outputs; everything else the module created goes, as in a host.
  const bool ended = result.failed || !result.escaped.empty();
  for (std::size_t slot = 0; slot < slots; ++slot) {
    mxArray_tag* array = plhs[slot];
    if (ended || !array || !array->createdInCall) {
      result.outputs.emplace_back();
      continue;
    }
    array->createdInCall = false;
    result.outputs.emplace_back(array);
  }
  for (mxArray_tag* array = sArrays; array;) {
    mxArray_tag* next = array->next;
    if (array->createdInCall) {
      if (!ended) ++result.strayArrays;
      DestroyArray(array);
    }
    array = next;
  }
  for (StringBlock* block = sStrings; block;) {
    StringBlock* next = block->next;
    if (block->createdInCall) {
      ++result.leakedStrings;
      UnlinkString(block);
    }
    block = next;
  }
  return result;
}

}  // namespace MexHost
