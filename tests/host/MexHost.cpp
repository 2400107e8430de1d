// Our own MEX host: the calls of mex.h over a small array store, and the call
// harness of MexHost.h. Array and string storage comes from the C allocator,
// not from operator new, so that tests may make the module's own allocations
// fail without touching the host's.
#include "MexHost.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <typeinfo>

struct mxArray_tag {
  mxClassID classID;
  std::size_t numDimensions;  // at least 2
  std::size_t* dimensions;
  std::size_t elements;       // the product of the dimensions
  bool complex;
  bool sparse;
  std::size_t nzmax;          // sparse: slots for nonzeros
  void* real;                 // elements column-major, or a sparse array's nonzeros
  void* imaginary;            // the same for the imaginary part of a complex array
  std::size_t* ir;            // sparse: row of each nonzero
  std::size_t* jc;            // sparse: where each column's nonzeros start, and the end
  bool createdInCall;  // made by the module through mxCreateDoubleMatrix in the current call
  // A struct array's field names and its values, field by field for each
  // element in turn; a value belongs to the struct it is set in.
  std::size_t numFields;
  char** fieldNames;
  mxArray_tag** fieldValues;
  mxArray_tag* owner;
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

// Set while this thread runs the host's code of a call (see InHostCode).
thread_local bool sInHostCode = false;

// Marks the host's code from here to the end of the scope.
class HostCode {
 public:
  HostCode() : mOuter(sInHostCode) { sInHostCode = true; }
  ~HostCode() { sInHostCode = mOuter; }
  HostCode(const HostCode&) = delete;
  HostCode& operator=(const HostCode&) = delete;

 private:
  bool mOuter;
};

// Bytes per element; 0 for classes whose elements the module never sees.
std::size_t ElementSize(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS: return sizeof(double);
    case mxSINGLE_CLASS: return sizeof(float);
    case mxINT8_CLASS: case mxUINT8_CLASS: return 1;
    case mxINT16_CLASS: case mxUINT16_CLASS: return 2;
    case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxLOGICAL_CLASS: return 1;
    case mxCHAR_CLASS: return sizeof(std::uint16_t);
    default: return 0;
  }
}

template <typename T>
T Saturated(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(rounded);
}

float ToSingle(double value) {
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

void Store(mxClassID id, void* data, std::size_t index, double value) {
  switch (id) {
    case mxDOUBLE_CLASS: static_cast<double*>(data)[index] = value; break;
    case mxSINGLE_CLASS: static_cast<float*>(data)[index] = ToSingle(value); break;
    case mxINT8_CLASS: static_cast<std::int8_t*>(data)[index] = Saturated<std::int8_t>(value); break;
    case mxUINT8_CLASS: static_cast<std::uint8_t*>(data)[index] = Saturated<std::uint8_t>(value); break;
    case mxINT16_CLASS: static_cast<std::int16_t*>(data)[index] = Saturated<std::int16_t>(value); break;
    case mxUINT16_CLASS: static_cast<std::uint16_t*>(data)[index] = Saturated<std::uint16_t>(value); break;
    case mxINT32_CLASS: static_cast<std::int32_t*>(data)[index] = Saturated<std::int32_t>(value); break;
    case mxUINT32_CLASS: static_cast<std::uint32_t*>(data)[index] = Saturated<std::uint32_t>(value); break;
    case mxINT64_CLASS: static_cast<std::int64_t*>(data)[index] = Saturated<std::int64_t>(value); break;
    case mxUINT64_CLASS: static_cast<std::uint64_t*>(data)[index] = Saturated<std::uint64_t>(value); break;
    case mxLOGICAL_CLASS: static_cast<std::uint8_t*>(data)[index] = value != 0; break;
    case mxCHAR_CLASS: static_cast<std::uint16_t*>(data)[index] = Saturated<std::uint16_t>(value); break;
    default: break;
  }
}

void FreeParts(mxArray_tag* array) {
  for (std::size_t f = 0; array->fieldNames != nullptr && f < array->numFields; ++f)
    std::free(array->fieldNames[f]);
  std::free(array->fieldNames);
  std::free(array->fieldValues);
  std::free(array->dimensions);
  std::free(array->real);
  std::free(array->imaginary);
  std::free(array->ir);
  std::free(array->jc);
  std::free(array);
}

bool MultiplyChecked(std::size_t& product, std::size_t factor) {
  if (factor != 0 && product > std::numeric_limits<std::size_t>::max() / factor) return false;
  product *= factor;
  return true;
}

// Returns nullptr when the storage exceeds the limit, a count of elements or
// columns overflows, or the C allocator fails. A sparse array gets nzmax
// slots. Nothing here uses operator new, which tests may make fail.
mxArray_tag* NewArray(mxClassID id, const std::size_t* dimensions, std::size_t numDimensions, bool complex,
                      bool sparse, std::size_t nzmax = 0) {
  if (numDimensions < 2) return nullptr;
  std::size_t columns = 1;
  for (std::size_t d = 1; d < numDimensions; ++d)
    if (!MultiplyChecked(columns, dimensions[d])) return nullptr;
  std::size_t elements = columns;
  if (!MultiplyChecked(elements, dimensions[0])) return nullptr;
  const std::size_t slots = sparse ? nzmax : elements;
  if (slots > sElementLimit) return nullptr;
  auto* array = static_cast<mxArray_tag*>(std::calloc(1, sizeof(mxArray_tag)));
  if (!array) return nullptr;
  array->classID = id;
  array->numDimensions = numDimensions;
  array->elements = elements;
  array->complex = complex;
  array->sparse = sparse;
  array->nzmax = nzmax;
  array->dimensions = static_cast<std::size_t*>(std::calloc(numDimensions, sizeof(std::size_t)));
  bool failed = array->dimensions == nullptr;
  if (!failed) std::copy(dimensions, dimensions + numDimensions, array->dimensions);
  const std::size_t size = ElementSize(id);
  if (slots > 0 && size > 0) {
    array->real = std::calloc(slots, size);
    if (complex) array->imaginary = std::calloc(slots, size);
    failed = failed || !array->real || (complex && !array->imaginary);
  }
  if (sparse) {
    array->ir = static_cast<std::size_t*>(std::calloc(std::max<std::size_t>(nzmax, 1), sizeof(std::size_t)));
    array->jc = static_cast<std::size_t*>(std::calloc(dimensions[1] + 1, sizeof(std::size_t)));
    failed = failed || !array->ir || !array->jc;
  }
  if (failed) {
    FreeParts(array);
    return nullptr;
  }
  array->next = sArrays;
  if (sArrays) sArrays->previous = array;
  sArrays = array;
  ++sLiveArrays;
  return array;
}

void DestroyArray(mxArray_tag* array) {
  if (!array) return;
  if (array->fieldValues != nullptr)
    for (std::size_t i = 0; i < array->elements * array->numFields; ++i) DestroyArray(array->fieldValues[i]);
  if (array->previous) array->previous->next = array->next;
  else sArrays = array->next;
  if (array->next) array->next->previous = array->previous;
  --sLiveArrays;
  FreeParts(array);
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

std::size_t mxGetM(const mxArray* array) { return array->dimensions[0]; }
std::size_t mxGetN(const mxArray* array) {
  std::size_t columns = 1;
  for (std::size_t d = 1; d < array->numDimensions; ++d) columns *= array->dimensions[d];
  return columns;
}
std::size_t mxGetNumberOfElements(const mxArray* array) { return array->elements; }
mwSize mxGetNumberOfDimensions(const mxArray* array) { return array->numDimensions; }
const mwSize* mxGetDimensions(const mxArray* array) { return array->dimensions; }
bool mxIsDouble(const mxArray* array) { return array->classID == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* array) { return array->complex; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }
mxClassID mxGetClassID(const mxArray* array) { return array->classID; }

// Like a real host: no data pointer for an empty array, and none of the wrong class.
double* mxGetPr(const mxArray* array) {
  if (array->classID != mxDOUBLE_CLASS) return nullptr;
  return static_cast<double*>(array->real);
}
mwIndex* mxGetIr(const mxArray* array) { return array->ir; }
mwIndex* mxGetJc(const mxArray* array) { return array->jc; }
mwSize mxGetNzmax(const mxArray* array) { return array->nzmax; }

mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize columns, mxComplexity complexity) {
  const std::size_t dimensions[] = {rows, columns};
  mxArray_tag* array = NewArray(mxDOUBLE_CLASS, dimensions, 2, complexity == mxCOMPLEX, false);
  if (!array) mexErrMsgTxt("Requested array is larger than the host can provide.");
  array->createdInCall = true;
  return array;
}

mxArray* mxCreateStructMatrix(mwSize rows, mwSize columns, int numFields, const char** fieldNames) {
  const std::size_t dimensions[] = {rows, columns};
  mxArray_tag* array = NewArray(mxSTRUCT_CLASS, dimensions, 2, false, false);
  const std::size_t fields = numFields > 0 ? static_cast<std::size_t>(numFields) : 0;
  bool failed = array == nullptr;
  if (!failed && fields > 0) {
    array->numFields = fields;
    array->fieldNames = static_cast<char**>(std::calloc(fields, sizeof(char*)));
    std::size_t values = array->elements;
    failed = array->fieldNames == nullptr || !MultiplyChecked(values, fields) || values > sElementLimit;
    if (!failed && values > 0) {
      array->fieldValues = static_cast<mxArray_tag**>(std::calloc(values, sizeof(mxArray_tag*)));
      failed = array->fieldValues == nullptr;
    }
    for (std::size_t f = 0; !failed && f < fields; ++f) {
      const std::size_t length = std::strlen(fieldNames[f]);
      array->fieldNames[f] = static_cast<char*>(std::malloc(length + 1));
      failed = array->fieldNames[f] == nullptr;
      if (!failed) std::memcpy(array->fieldNames[f], fieldNames[f], length + 1);
    }
  }
  if (failed) {
    DestroyArray(array);
    mexErrMsgTxt("Requested array is larger than the host can provide.");
  }
  array->createdInCall = true;
  return array;
}

bool mxIsStruct(const mxArray* array) { return array->classID == mxSTRUCT_CLASS; }
int mxGetNumberOfFields(const mxArray* array) { return static_cast<int>(array->numFields); }
const char* mxGetFieldNameByNumber(const mxArray* array, int field) {
  if (field < 0 || static_cast<std::size_t>(field) >= array->numFields) return nullptr;
  return array->fieldNames[field];
}

namespace {

// The slot of a field of one element, or nullptr.
mxArray_tag** FieldSlot(const mxArray* array, mwIndex index, const char* name) {
  if (array->classID != mxSTRUCT_CLASS || index >= array->elements) return nullptr;
  for (std::size_t f = 0; f < array->numFields; ++f)
    if (std::strcmp(array->fieldNames[f], name) == 0) return &array->fieldValues[index * array->numFields + f];
  return nullptr;
}

}  // namespace

mxArray* mxGetField(const mxArray* array, mwIndex index, const char* name) {
  mxArray_tag** slot = FieldSlot(array, index, name);
  return slot != nullptr ? *slot : nullptr;
}

// As in the hosts, a value it replaces is not destroyed: it is the module's again.
void mxSetField(mxArray* array, mwIndex index, const char* name, mxArray* value) {
  mxArray_tag** slot = FieldSlot(array, index, name);
  if (slot == nullptr) mexErrMsgTxt("mxSetField: no such field.");
  if (*slot != nullptr) (*slot)->owner = nullptr;
  *slot = value;
  if (value != nullptr) value->owner = array;
}

void mxDestroyArray(mxArray* array) {
  if (array == nullptr) return;
  if (array->owner != nullptr) {
    // Taken out of its struct first, so that the struct does not destroy it again.
    for (std::size_t i = 0; i < array->owner->elements * array->owner->numFields; ++i)
      if (array->owner->fieldValues[i] == array) array->owner->fieldValues[i] = nullptr;
  }
  DestroyArray(array);
}

char* mxArrayToString(const mxArray* array) {
  ++sStringConversions;
  if (array->classID != mxCHAR_CLASS) return nullptr;
  const std::size_t length = array->elements;
  auto* block = static_cast<StringBlock*>(std::malloc(sizeof(StringBlock) + length + 1));
  if (!block) return nullptr;
  block->previous = nullptr;
  block->next = sStrings;
  block->createdInCall = true;
  if (sStrings) sStrings->previous = block;
  sStrings = block;
  ++sOutstandingStrings;
  char* text = Characters(block);
  // Codes beyond ASCII have no single byte here.
  const auto* codes = static_cast<const std::uint16_t*>(array->real);
  for (std::size_t i = 0; i < length; ++i) text[i] = codes[i] < 128 ? static_cast<char>(codes[i]) : '?';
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

// The error's own storage is the host's: the call's harness marks the rest
// of the call as the host's again once it has caught the error.
void mexErrMsgTxt(const char* message) {
  sInHostCode = true;
  throw MexHost::HostError(message ? message : "");
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  sInHostCode = true;
  va_list arguments;
  va_start(arguments, format);
  char message[4096];
  std::vsnprintf(message, sizeof message, format ? format : "", arguments);
  va_end(arguments);
  throw MexHost::HostError(message, identifier ? identifier : "");
}

int mexPrintf(const char* format, ...) {
  const HostCode host;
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

ArrayPtr Full(mxClassID id, const std::vector<std::size_t>& dimensions, const std::vector<double>& real) {
  ArrayPtr array = Checked(NewArray(id, dimensions.data(), dimensions.size(), false, false));
  if (!real.empty()) {
    if (real.size() != array->elements) throw std::invalid_argument("MexHost::Full: size mismatch");
    for (std::size_t i = 0; i < real.size(); ++i) Store(id, array->real, i, real[i]);
  }
  return array;
}

ArrayPtr Complex(mxClassID id, const std::vector<std::size_t>& dimensions, const std::vector<double>& real,
                 const std::vector<double>& imaginary) {
  ArrayPtr array = Checked(NewArray(id, dimensions.data(), dimensions.size(), true, false));
  if ((!real.empty() && real.size() != array->elements) ||
      (!imaginary.empty() && imaginary.size() != array->elements))
    throw std::invalid_argument("MexHost::Complex: size mismatch");
  for (std::size_t i = 0; i < real.size(); ++i) Store(id, array->real, i, real[i]);
  for (std::size_t i = 0; i < imaginary.size(); ++i) Store(id, array->imaginary, i, imaginary[i]);
  return array;
}

ArrayPtr Sparse(mxClassID id, std::size_t rows, std::size_t columns, const std::vector<SparseEntry>& entries,
                mxComplexity complexity) {
  if (id != mxDOUBLE_CLASS && id != mxLOGICAL_CLASS)
    throw std::invalid_argument("MexHost::Sparse: only double and logical arrays are sparse");
  const bool complex = complexity == mxCOMPLEX;
  std::vector<SparseEntry> sorted;
  for (const SparseEntry& entry : entries) {
    if (entry.row >= rows || entry.column >= columns) throw std::invalid_argument("MexHost::Sparse: entry outside");
    sorted.push_back(entry);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const SparseEntry& a, const SparseEntry& b) {
    return a.column != b.column ? a.column < b.column : a.row < b.row;
  });
  std::vector<SparseEntry> nonzeros;
  for (const SparseEntry& entry : sorted) {
    if (!nonzeros.empty() && nonzeros.back().row == entry.row && nonzeros.back().column == entry.column)
      nonzeros.pop_back();
    nonzeros.push_back(entry);
  }
  nonzeros.erase(std::remove_if(nonzeros.begin(), nonzeros.end(),
                                [complex](const SparseEntry& e) {
                                  return e.real == 0 && (!complex || e.imaginary == 0);
                                }),
                 nonzeros.end());
  const std::size_t dimensions[] = {rows, columns};
  ArrayPtr array = Checked(NewArray(id, dimensions, 2, complex, true, std::max<std::size_t>(nonzeros.size(), 1)));
  for (std::size_t k = 0; k < nonzeros.size(); ++k) {
    Store(id, array->real, k, nonzeros[k].real);
    if (complex) Store(id, array->imaginary, k, nonzeros[k].imaginary);
    array->ir[k] = nonzeros[k].row;
    ++array->jc[nonzeros[k].column + 1];
  }
  for (std::size_t c = 0; c < columns; ++c) array->jc[c + 1] += array->jc[c];
  return array;
}

ArrayPtr SparseOf(mxClassID id, std::size_t rows, std::size_t columns, const std::vector<double>& values,
                  mxComplexity complexity) {
  if (values.size() != rows * columns) throw std::invalid_argument("MexHost::SparseOf: size mismatch");
  std::vector<SparseEntry> entries;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] != 0) entries.push_back({i % rows, i / rows, values[i], 0});
  return Sparse(id, rows, columns, entries, complexity);
}

ArrayPtr Opaque(mxClassID id, const std::vector<std::size_t>& dimensions) {
  if (ElementSize(id) != 0) throw std::invalid_argument("MexHost::Opaque: a class with elements");
  return Checked(NewArray(id, dimensions.data(), dimensions.size(), false, false));
}

ArrayPtr Double(std::size_t rows, std::size_t columns, const std::vector<double>& values) {
  return Full(mxDOUBLE_CLASS, {rows, columns}, values);
}

ArrayPtr Row(const std::vector<double>& values) { return Double(1, values.size(), values); }
ArrayPtr Column(const std::vector<double>& values) { return Double(values.size(), 1, values); }

ArrayPtr ComplexDouble(std::size_t rows, std::size_t columns, const std::vector<double>& real,
                       const std::vector<double>& imaginary) {
  if (real.size() != rows * columns || imaginary.size() != rows * columns)
    throw std::invalid_argument("MexHost::ComplexDouble: size mismatch");
  return Complex(mxDOUBLE_CLASS, {rows, columns}, real, imaginary);
}

ArrayPtr Int32(std::size_t rows, std::size_t columns, const std::vector<std::int32_t>& values) {
  return Full(mxINT32_CLASS, {rows, columns}, std::vector<double>(values.begin(), values.end()));
}

ArrayPtr String(const std::string& text) {
  std::vector<double> codes;
  for (char c : text) codes.push_back(static_cast<unsigned char>(c));
  return Full(mxCHAR_CLASS, {1, text.size()}, codes);
}

std::vector<double> Values(const mxArray* array) {
  if (!array || array->classID != mxDOUBLE_CLASS || array->sparse || !array->real) return {};
  const auto* data = static_cast<const double*>(array->real);
  return std::vector<double>(data, data + array->elements);
}

const mxArray* Field(const mxArray* array, const char* name) {
  return array != nullptr && array->classID == mxSTRUCT_CLASS && array->elements == 1 ? mxGetField(array, 0, name)
                                                                                      : nullptr;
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

bool InHostCode() { return sInHostCode; }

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
  // the module's first allocation fail; and what the harness allocates is
  // marked as the host's.
  const HostCode host;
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
    sInHostCode = false;
    mexFunction(nlhs, plhs, static_cast<int>(arguments.size()), prhs);
    sInHostCode = true;
  } catch (const HostError& error) {
    sInHostCode = true;
    result.failed = true;
    result.error = error.what();
    result.identifier = error.Identifier();
  } catch (const std::exception& exception) {
    sInHostCode = true;
    result.escaped = std::string(typeid(exception).name()) + ": " + exception.what();
  } catch (const char* text) {
    sInHostCode = true;
    result.escaped = std::string("C string: ") + (text ? text : "(null)");
  } catch (...) {
    sInHostCode = true;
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
  // Values set in a struct go with it. Destroying a struct destroys its
  // values too, so the walk starts again after each.
  for (mxArray_tag* array = sArrays; array;) {
    if (array->createdInCall && array->owner == nullptr) {
      if (!ended) ++result.strayArrays;
      DestroyArray(array);
      array = sArrays;
      continue;
    }
    array = array->next;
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
