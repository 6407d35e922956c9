/*
 * Compares dotted version texts part by part as numbers, and writes a list of key and value texts
 * as one pretty-printed JSON object, in the order given.
 */
#include "pc_update_exe/runner/update_notice.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part, so
// the result has at least one element.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos)
      break;
    start = at + 1;
  }
  return parts;
}

std::string Escape(const std::string& text) {
  std::string out;
  // Read as unsigned, since a byte of 0x80 or more could be negative as a plain char and would
  // then pass the c < 0x20 test.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char code[8];
          snprintf(code, sizeof(code), "\\u00%02X", c);
          out += code;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

}  // namespace

int CompareVersion(const std::string& a, const std::string& b) {
  std::vector<std::string> left = Split(a, '.');
  std::vector<std::string> right = Split(b, '.');
  if (left.size() != 4 || right.size() != 4)
    return 0;
  for (size_t i = 0; i < 4; ++i) {
    long x = atol(left[i].c_str());
    long y = atol(right[i].c_str());
    if (x < y)
      return -1;
    if (x > y)
      return 1;
  }
  return 0;
}

std::string WritePrettyTextObject(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    out += "    \"" + Escape(members[i].first) + "\": \"" + Escape(members[i].second) + "\"";
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  out += "}\n";
  return out;
}
