#ifndef TESTING_SUPPORT_EXPORTED_SYMBOLS_H_
#define TESTING_SUPPORT_EXPORTED_SYMBOLS_H_

#include <set>
#include <string>

namespace zarn_testing {

// The names a shared object exports (its defined dynamic symbols, as `nm -D --defined-only`
// lists them), demangled when `demangle` is set. Empty when the file cannot be read.
std::set<std::string> ExportedSymbols(const std::string& library, bool demangle = false);

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_EXPORTED_SYMBOLS_H_
