// Labels of the positions along one dimension of a parameter's value matrix,
// with a reverse map from label text to position.
#ifndef MEM_FRAMEWORK_LABEL_INDEX_H
#define MEM_FRAMEWORK_LABEL_INDEX_H

#include <map>
#include <string>
#include <vector>

#include "framework/EncodedString.h"

class LabelIndex {
 public:
  typedef std::map<EncodedString, unsigned long> ReverseMap;

  // One position, labelled "1".
  LabelIndex();

  // Holds exactly n labels afterwards; new positions get their trivial labels.
  LabelIndex& Resize(unsigned long n);

  // Replaces the label of one position and enters it in the reverse map.
  void SetLabel(unsigned long position, const EncodedString& label);

  // unsigned long is 32 bits on 64-bit Windows; no index here comes near that.
  unsigned long Size() const { return static_cast<unsigned long>(mLabels.size()); }
  const std::vector<EncodedString>& Labels() const { return mLabels; }
  const ReverseMap& Reverse() const { return mReverseMap; }
  bool ReverseMapStale() const { return mReverseMapStale; }

  // Position p counted from 1, in decimal; formatted once per position and
  // valid until unload.
  static const std::string& TrivialLabel(unsigned long p);

 private:
  std::vector<EncodedString> mLabels;
  bool mReverseMapStale;
  ReverseMap mReverseMap;
};

#endif
