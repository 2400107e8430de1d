#include <iostream>

#include "framework/LabelIndex.h"

#include <sstream>

LabelIndex::LabelIndex() : mLabels(), mReverseMapStale(false), mReverseMap() { Resize(1); }

LabelIndex& LabelIndex::Resize(unsigned long n) {
  // New positions are not in the reverse map yet.
  if (!mReverseMap.empty() && n > mLabels.size()) mReverseMapStale = true;
  while (mLabels.size() < n) mLabels.push_back(EncodedString(TrivialLabel(Size())));
  if (n < mLabels.size()) mLabels.erase(mLabels.begin() + static_cast<long>(n), mLabels.end());
  return *this;
}

void LabelIndex::SetLabel(unsigned long position, const EncodedString& label) {
  ReverseMap::iterator old = mReverseMap.find(mLabels.at(position));
  if (old != mReverseMap.end() && old->second == position) mReverseMap.erase(old);
  mLabels[position] = label;
  mReverseMap[label] = position;
}

const std::string& LabelIndex::TrivialLabel(unsigned long p) {
  // Map entries never move, so the references handed out stay valid.
  static std::map<unsigned long, std::string> labelBuffer;
  std::string& label = labelBuffer[p];
  // Every label has a digit, so an empty entry is one not formatted yet (or
  // whose formatting ran out of memory).
  if (label.empty()) {
    std::ostringstream digits;
    // In a wider type, so that the last 32-bit position (Windows) gets its label.
    digits << static_cast<unsigned long long>(p) + 1;
    label = digits.str();
  }
  return label;
}
