// A framework parameter: texts, attributes, a comment and a labelled matrix of
// values. A value may hold a whole parameter, so copies are deep.
#ifndef MEM_FRAMEWORK_PARAM_H
#define MEM_FRAMEWORK_PARAM_H

#include <string>
#include <vector>

#include "framework/EncodedString.h"
#include "framework/LabelIndex.h"

class Param {
 public:
  // Owns up to two parts, each allocated on its own: a text and a nested
  // parameter.
  class ParamValue {
   public:
    ParamValue();
    ParamValue(const char* text);
    explicit ParamValue(const Param& nested);
    ParamValue(const char* text, const Param& nested);
    ParamValue(const ParamValue& other);
    ParamValue& operator=(const ParamValue& other) {
      Assign(other);
      return *this;
    }
    ~ParamValue();

    // Deep copy; each new part is made before the old one is released, so
    // assigning a value to itself is safe.
    void Assign(const ParamValue& other);

    // Null when the part is absent.
    const EncodedString* ValueText() const { return mValueText; }
    const Param* ValueParam() const { return mValueParam; }

    static Param sParamBuf;
    static std::string sStringBuf;

   private:
    EncodedString* mValueText;
    Param* mValueParam;
  };

  // A 1 by 1 matrix labelled "1" and "1" whose value is "0".
  Param();
  Param(const Param&) = default;
  Param& operator=(const Param&) = delete;
  ~Param() = default;

  const std::vector<EncodedString>& TextList() const { return mTextList; }
  const EncodedString& Attribute1() const { return mAttribute1; }
  const EncodedString& Attribute2() const { return mAttribute2; }
  const EncodedString& Attribute3() const { return mAttribute3; }
  const EncodedString& Attribute4() const { return mAttribute4; }
  const EncodedString& Attribute5() const { return mAttribute5; }
  const std::string& Comment() const { return mComment; }
  const LabelIndex& RowLabels() const { return mRowLabels; }
  LabelIndex& RowLabels() { return mRowLabels; }
  const LabelIndex& ColumnLabels() const { return mColumnLabels; }
  LabelIndex& ColumnLabels() { return mColumnLabels; }
  const std::vector<ParamValue>& Values() const { return mValues; }
  std::vector<ParamValue>& Values() { return mValues; }
  bool Flag() const { return mFlag; }
  const EncodedString& TrailingAttribute() const { return mTrailingAttribute; }

 private:
  std::vector<EncodedString> mTextList;
  EncodedString mAttribute1;
  EncodedString mAttribute2;
  EncodedString mAttribute3;
  EncodedString mAttribute4;
  EncodedString mAttribute5;
  std::string mComment;
  LabelIndex mRowLabels;
  LabelIndex mColumnLabels;
  std::vector<ParamValue> mValues;
  bool mFlag;
  EncodedString mTrailingAttribute;
};

#endif
