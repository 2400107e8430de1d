// Reads a shared object's own symbol table and initialiser list from its file,
// so that addresses seen at run time can be named after the unit that owns
// them, file-local objects included.
#ifndef MEM_TESTS_LOADORDER_ELFIMAGE_H
#define MEM_TESTS_LOADORDER_ELFIMAGE_H

#include <cstdint>
#include <string>
#include <vector>

class ElfImage {
 public:
  struct Symbol {
    std::string name;  // demangled
    std::string file;  // the source file of a file-local symbol, else empty
    std::uint64_t value = 0;
    std::uint64_t size = 0;
    bool local = false;
    bool function = false;
  };

  // Throws std::runtime_error when the file is not a 64-bit ELF object with a
  // symbol table (a stripped object has none).
  explicit ElfImage(const std::string& path);

  const std::vector<Symbol>& Symbols() const { return mSymbols; }
  // The symbol whose extent holds the address (relative to the load base),
  // or nullptr.
  const Symbol* Find(std::uint64_t address) const;
  const Symbol* FindByName(const std::string& name) const;
  // "file: name" for a file-local symbol, "name" otherwise, or the address in
  // hex when no symbol holds it.
  std::string Describe(std::uint64_t address) const;
  // The functions listed in .init_array, in the order the loader runs them.
  std::vector<std::uint64_t> InitArray() const { return mInitArray; }

 private:
  std::vector<Symbol> mSymbols;
  std::vector<std::uint64_t> mInitArray;
};

#endif
