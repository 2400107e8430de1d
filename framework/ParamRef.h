// The framework's reference to a parameter. The module carries only its
// load-time objects: what a reference to nothing reads.
#ifndef MEM_FRAMEWORK_PARAM_REF_H
#define MEM_FRAMEWORK_PARAM_REF_H

#include <string>

#include "framework/Param.h"

class ParamRef {
 public:
  static Param sNullParam;
  static std::string sNullString;
};

#endif
