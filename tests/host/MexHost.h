// A host of our own for calling mexFunction from C++ tests and fuzzers: it
// builds argument arrays, runs one call the way a host does and hands back the
// outputs, the printed text and the error text, together with the bookkeeping
// that shows whether the module left anything behind.
#ifndef MEM_HOST_MEXHOST_H
#define MEM_HOST_MEXHOST_H

#include "mex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace MexHost {

// What mexErrMsgTxt raises. Like a real host's error it derives from
// std::runtime_error, so a module that catches std::exception around a host
// call swallows it, and the tests see that.
class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message, const std::string& identifier = "")
      : std::runtime_error(message), mIdentifier(identifier) {}
  const std::string& Identifier() const { return mIdentifier; }

 private:
  std::string mIdentifier;
};

struct ArrayDeleter {
  void operator()(mxArray* array) const;
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

// Argument arrays, owned by the caller. Values are given column-major; an
// empty list of values means all zeros.
ArrayPtr Double(std::size_t rows, std::size_t columns, const std::vector<double>& values = {});
ArrayPtr Row(const std::vector<double>& values);
ArrayPtr Column(const std::vector<double>& values);
ArrayPtr ComplexDouble(std::size_t rows, std::size_t columns, const std::vector<double>& real,
                       const std::vector<double>& imaginary);
ArrayPtr Int32(std::size_t rows, std::size_t columns, const std::vector<std::int32_t>& values = {});
ArrayPtr String(const std::string& text);  // a 1 x length character row

// Arrays of any class and any number of dimensions (at least two). Values are
// converted to the class's elements as the hosts convert doubles: integers
// are rounded and saturated (NaN becomes 0), logicals are value != 0,
// characters are 16-bit codes. A complex array keeps its imaginary part even
// when it is all zero, as complex(x, 0) does.
ArrayPtr Full(mxClassID id, const std::vector<std::size_t>& dimensions, const std::vector<double>& real = {});
ArrayPtr Complex(mxClassID id, const std::vector<std::size_t>& dimensions, const std::vector<double>& real,
                 const std::vector<double>& imaginary);

// A sparse double or logical matrix, stored as the hosts store it: the
// nonzeros column by column (at least one slot, even with none), their row
// indices, and the start of each column. Entries may come in any order; the
// last of two at the same place wins, and zeros are not stored.
struct SparseEntry {
  std::size_t row, column;
  double real, imaginary;
};
ArrayPtr Sparse(mxClassID id, std::size_t rows, std::size_t columns, const std::vector<SparseEntry>& entries,
                mxComplexity complexity = mxREAL);
// The same values as the full column-major list, stored sparse.
ArrayPtr SparseOf(mxClassID id, std::size_t rows, std::size_t columns, const std::vector<double>& values,
                  mxComplexity complexity = mxREAL);

// Cell, struct and function-handle arrays: a class and a shape, nothing the
// module may look into.
ArrayPtr Opaque(mxClassID id, const std::vector<std::size_t>& dimensions);

// Real part of a full double array, column-major; empty for other arrays.
std::vector<double> Values(const mxArray* array);
// A field of a 1 x 1 struct array; nullptr for anything else.
const mxArray* Field(const mxArray* array, const char* name);

// Bookkeeping across the whole process.
std::size_t LiveArrays();          // arrays created and not yet destroyed
std::size_t OutstandingStrings();  // mxArrayToString results not yet given to mxFree
std::size_t StringConversions();   // mxArrayToString calls so far
std::size_t InvalidFrees();        // mxFree calls with a block the host never handed out

// What mexPrintf printed since the last ResetPrinted (Call resets it itself).
void ResetPrinted();
const std::string& Printed();
int PrintCalls();

// The host refuses to create arrays with more elements than this, as a real
// host refuses requests beyond its memory; the refusal is a host error.
void SetArrayElementLimit(std::size_t elements);
std::size_t ArrayElementLimit();

// Whether the calling thread runs the host's own code of a call: the harness
// around mexFunction and the host calls that raise errors or print. Tests that
// make the module's allocations fail leave the host's alone.
bool InHostCode();

// Runs and forgets the function the module gave mexAtExit, as a host does
// before it unloads the module; false if there was none.
bool RunAtExit();

// The outcome of one call of mexFunction.
struct CallResult {
  std::vector<ArrayPtr> outputs;  // the output slots as the module left them
  std::string printed;            // everything mexPrintf printed, in order
  int printCalls = 0;
  bool failed = false;            // the call ended through mexErrMsgTxt
  std::string error;              // the text given to mexErrMsgTxt
  std::string identifier;         // the identifier given with it, if any
  // Faults of the module, none of which a correct module ever shows:
  std::string escaped;             // an exception other than a host error left the call
  bool wroteExtraSlot = false;     // an output slot beyond those requested was set
  std::size_t strayArrays = 0;     // created during the call and left in no output slot
  std::size_t leakedStrings = 0;   // mxArrayToString results not released by the call
  std::size_t invalidFrees = 0;    // mxFree calls with a block the host never handed out
  std::size_t arraysCreated = 0;   // created by the module during the call

  const mxArray* Output(std::size_t slot) const;
  std::vector<double> OutputValues(std::size_t slot) const;
  // True when the module shows none of the faults above.
  bool Clean() const;
  std::string Faults() const;
};

// Calls mexFunction with nlhs outputs requested and the given arguments, with
// max(nlhs, 1) output slots as a host provides (at most cMaxOutputs). After an error the arrays the
// module created are destroyed, as a host does.
constexpr std::size_t cMaxOutputs = 64;
CallResult Call(int nlhs, const std::vector<const mxArray*>& arguments);

}  // namespace MexHost

#endif
