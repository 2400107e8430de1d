#include "framework/VersionInfo.h"

#include "framework/AsciiCase.h"

#include <cctype>
#include <iostream>
#include <sstream>

const char* const VersionInfo::sNames[4] = {
    "Version",
    "Source Revision",
    "Source Date",
    "Build Date",
};

std::istream& VersionInfo::ReadFromStream(std::istream& is) {
  static const struct {
    const char* alias;
    int index;
  } sAliases[] = {
      {"Version", 0},         {"version", 0},  {"versionID", 0},
      {"Source Revision", 1}, {"rev", 1},      {"revision", 1},
      {"Source Date", 2},     {"date", 2},
      {"Build Date", 3},      {"build", 3},    {"built", 3},    {"builddate", 3},
  };

  clear();
  std::string skipped, entry;
  // Entries come in strict pairs of '$': the text between pairs is skipped.
  while (std::getline(is, skipped, '$') && std::getline(is, entry, '$')) {
    std::istringstream entryStream(entry);
    // An allocation failure while splitting the entry is thrown, not taken
    // for an entry without a value.
    entryStream.exceptions(std::ios_base::badbit);
    std::string key, value;
    if (!std::getline(entryStream, key, ':')) continue;
    entryStream >> std::ws;
    if (!std::getline(entryStream, value)) continue;

    for (const auto& alias : sAliases)
      if (AsciiCase::Compare(key.c_str(), alias.alias) == 0) key = sNames[alias.index];

    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    if (!value.empty()) (*this)[key] = value;
  }
  return is;
}
