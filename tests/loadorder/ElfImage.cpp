#include "ElfImage.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

template <class T>
const T& At(const std::vector<char>& image, std::uint64_t offset, std::uint64_t index = 0) {
  const std::uint64_t position = offset + index * sizeof(T);
  if (position + sizeof(T) > image.size()) throw std::runtime_error("truncated ELF file");
  return *reinterpret_cast<const T*>(image.data() + position);
}

}  // namespace

ElfImage::ElfImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto& header = At<Elf64_Ehdr>(image, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(path + " is not a 64-bit ELF object");

  std::vector<Elf64_Shdr> sections;
  for (unsigned i = 0; i < header.e_shnum; ++i) sections.push_back(At<Elf64_Shdr>(image, header.e_shoff, i));
  const Elf64_Shdr& names = sections.at(header.e_shstrndx);
  auto sectionName = [&](const Elf64_Shdr& s) { return std::string(&image.at(names.sh_offset + s.sh_name)); };

  bool haveSymtab = false;
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_SYMTAB) continue;
    haveSymtab = true;
    const Elf64_Shdr& strings = sections.at(s.sh_link);
    std::string file;
    for (std::uint64_t i = 0; i < s.sh_size / sizeof(Elf64_Sym); ++i) {
      const auto& sym = At<Elf64_Sym>(image, s.sh_offset, i);
      const char* name = &image.at(strings.sh_offset + sym.st_name);
      const int type = ELF64_ST_TYPE(sym.st_info);
      const bool local = ELF64_ST_BIND(sym.st_info) == STB_LOCAL;
      // The linker keeps each input file's local symbols after its file symbol.
      if (type == STT_FILE) file = name;
      if ((type != STT_OBJECT && type != STT_FUNC) || sym.st_shndx == SHN_UNDEF) continue;
      mSymbols.push_back({Demangle(name), local ? file : std::string(), sym.st_value, sym.st_size, local,
                          type == STT_FUNC});
    }
  }
  if (!haveSymtab) throw std::runtime_error(path + " has no symbol table");

  for (const Elf64_Shdr& s : sections) {
    if (sectionName(s) != ".init_array") continue;
    for (std::uint64_t i = 0; i < s.sh_size / 8; ++i) mInitArray.push_back(At<std::uint64_t>(image, s.sh_offset, i));
    // In a position-independent object the entries are filled in by relative
    // relocations; the file holds zeros or the same values.
    for (const Elf64_Shdr& r : sections) {
      if (r.sh_type != SHT_RELA) continue;
      for (std::uint64_t k = 0; k < r.sh_size / sizeof(Elf64_Rela); ++k) {
        const auto& rela = At<Elf64_Rela>(image, r.sh_offset, k);
        if (ELF64_R_TYPE(rela.r_info) != R_X86_64_RELATIVE) continue;
        if (rela.r_offset < s.sh_addr || rela.r_offset >= s.sh_addr + s.sh_size) continue;
        mInitArray[(rela.r_offset - s.sh_addr) / 8] = static_cast<std::uint64_t>(rela.r_addend);
      }
    }
  }
}

const ElfImage::Symbol* ElfImage::Find(std::uint64_t address) const {
  const Symbol* best = nullptr;
  for (const Symbol& s : mSymbols) {
    const bool holds = s.size == 0 ? address == s.value : address >= s.value && address < s.value + s.size;
    if (holds && (best == nullptr || s.size < best->size)) best = &s;
  }
  return best;
}

const ElfImage::Symbol* ElfImage::FindByName(const std::string& name) const {
  for (const Symbol& s : mSymbols)
    if (s.name == name) return &s;
  return nullptr;
}

std::string ElfImage::Describe(std::uint64_t address) const {
  if (const Symbol* s = Find(address)) return s->local ? s->file + ": " + s->name : s->name;
  std::ostringstream text;
  text << "0x" << std::hex << address;
  return text.str();
}
