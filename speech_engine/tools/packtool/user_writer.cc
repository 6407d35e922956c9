/*
 * Checks pairs of a word and its phones, then writes them as TAB-separated lines sorted by word; a
 * rejected entry leaves *out untouched.
 */
#include "tools/packtool/user_writer.h"

#include <algorithm>

namespace packtool {

bool BuildUserSection(const std::vector<std::pair<std::string, std::string>>& entries,
                      std::string* out,
                      std::string* error) {
  for (const auto& e : entries) {
    if (e.first.empty() || e.first.size() > 127 ||
        e.first.find_first_of("\t\r\n") != std::string::npos || e.second.size() > 299 ||
        e.second.find_first_of("\r\n") != std::string::npos) {
      *error = "user lexicon entry cannot be stored: " + e.first;
      return false;
    }
  }
  std::vector<std::pair<std::string, std::string>> sorted = entries;
  // The comparison looks at the word alone, so only a stable sort keeps the alternatives of one
  // word in their given order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out->clear();
  for (const auto& e : sorted)
    *out += e.first + "\t" + e.second + "\n";
  return true;
}

}  // namespace packtool
