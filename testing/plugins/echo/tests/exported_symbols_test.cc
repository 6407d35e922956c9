// Reads the dynamic symbol table of the built plug-in to check that it
// exports its entry point and nothing else of its own.
#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Names of the defined global or weak symbols in .dynsym of a 64-bit ELF file.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr))
    return names;
  auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  if (header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > file.size())
    return names;
  auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM)
      continue;
    const Elf64_Shdr& strings = sections[sections[i].sh_link];
    auto* symbols = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
    size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t s = 0; s < count; ++s) {
      const Elf64_Sym& sym = symbols[s];
      int bind = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK))
        continue;
      names.insert(file.data() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

TEST(EchoExtensionSymbols, OnlyTheEntryPointIsExported) {
  std::set<std::string> names = DefinedDynamicSymbols(ECHO_EXTENSION_PATH);
  EXPECT_EQ(names, std::set<std::string>{"GetIExtension"});
}

}  // namespace
