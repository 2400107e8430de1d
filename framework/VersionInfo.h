// A version record: named version fields read from text written as
// "$Key: value $" entries.
#ifndef MEM_FRAMEWORK_VERSION_INFO_H
#define MEM_FRAMEWORK_VERSION_INFO_H

#include <istream>
#include <map>
#include <string>

class VersionInfo : public std::map<std::string, std::string> {
 public:
  // Canonical key names: "Version", "Source Revision", "Source Date", "Build Date".
  static const char* const sNames[4];

  // Replaces the content with the entries read from the stream, which is
  // read to its end. Keys are canonicalised through case-insensitive aliases.
  // An allocation failure throws std::bad_alloc; one inside the stream's own
  // reads does so where the stream's exception mask includes badbit (else the
  // stream goes bad and the content read so far is kept).
  std::istream& ReadFromStream(std::istream& is);
};

#endif  // MEM_FRAMEWORK_VERSION_INFO_H
