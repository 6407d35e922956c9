/*
 * Runs nm through a shell and collects the name column of its output into a set, so duplicates
 * collapse and the order is alphabetical.
 */
#include "testing/support/exported_symbols.h"

#include <cstdio>

namespace zarn_testing {

std::set<std::string> ExportedSymbols(const std::string& library, bool demangle) {
  std::set<std::string> names;
  // The path is put between single quotes in the shell command; a quote inside it would end the
  // quoting early.
  if (library.find('\'') != std::string::npos)
    return names;
  const std::string command =
      std::string("nm -D --defined-only ") + (demangle ? "-C " : "") + "'" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    // "<address> <type> <name>"; a demangled name may hold blanks.
    const std::size_t first = text.find(' ');
    // A line with fewer than two blanks is skipped. "0000000000001139 T Probe" yields "Probe".
    const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    if (second != std::string::npos)
      names.insert(text.substr(second + 1));
  }
  pclose(pipe);
  return names;
}

}  // namespace zarn_testing
