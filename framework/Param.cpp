#include <iostream>

#include "framework/Param.h"

#include <memory>

namespace {
// Constant data: the first parameter is built (by the parameter-reference
// unit) before this unit's load-time objects exist.
const char* const sDefaultValue = "0";

const std::string sCommentSeparator = "//";
const std::string cEmptyString = "";

// Makes the copy before releasing the old part, so that a failed copy leaves
// the part as it was and a value assigned to itself keeps its contents.
template <class T>
void AssignPart(T*& target, const T* source) {
  T* copy = source != nullptr ? new T(*source) : nullptr;
  delete target;
  target = copy;
}
}  // namespace

Param Param::ParamValue::sParamBuf;
std::string Param::ParamValue::sStringBuf = "";

Param::Param()
    : mTextList(1, EncodedString("")),
      mAttribute1(),
      mAttribute2(),
      mAttribute3(),
      mAttribute4(),
      mAttribute5(),
      mComment(),
      mRowLabels(),
      mColumnLabels(),
      mValues(1, ParamValue(sDefaultValue)),
      mFlag(false),
      mTrailingAttribute() {}

Param::ParamValue::ParamValue() : mValueText(nullptr), mValueParam(nullptr) {}

Param::ParamValue::ParamValue(const char* text) : mValueText(new EncodedString(text)), mValueParam(nullptr) {}

Param::ParamValue::ParamValue(const Param& nested) : mValueText(nullptr), mValueParam(new Param(nested)) {}

Param::ParamValue::ParamValue(const char* text, const Param& nested) : mValueText(nullptr), mValueParam(nullptr) {
  std::unique_ptr<EncodedString> newText(new EncodedString(text));
  mValueParam = new Param(nested);
  mValueText = newText.release();
}

Param::ParamValue::ParamValue(const ParamValue& other) : mValueText(nullptr), mValueParam(nullptr) {
  // The destructor does not run if Assign throws half way.
  try {
    Assign(other);
  } catch (...) {
    delete mValueText;
    throw;
  }
}

Param::ParamValue::~ParamValue() {
  delete mValueText;
  delete mValueParam;
}

void Param::ParamValue::Assign(const ParamValue& other) {
  // The text first: a failure while copying the nested parameter then leaves
  // the new text with the old parameter.
  AssignPart(mValueText, other.mValueText);
  AssignPart(mValueParam, other.mValueParam);
}
