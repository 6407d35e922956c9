/*
 * Reads and edits INI text as a list of lines. Reading and rewriting both find their place with
 * FindSection and then FindKey, so names match by the same rules in either direction.
 * RewriteIniStrings works on text alone; WriteIniStrings puts a file read before it and an atomic
 * replacement after it. Lines keep their "\r" throughout, and Trim hides it from the parsing.
 */
#include "platform/os/ini_file.h"

#include <errno.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/os/atomic_file.h"

namespace platform {
namespace os {
namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// Counting "\r" as a blank lets lines with CRLF ends parse like others. Text of blanks alone gives
// an empty string.
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos)
    return std::string();
  size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

// Folds only A to Z, independent of the locale; bytes of non-ASCII letters must be equal.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

// Length in bytes of the UTF-8 sequence starting at |i|, or 1 when the byte
// there does not start a valid sequence.
size_t CharacterLength(const std::string& text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  // The top bits of the lead byte give the length: 0xC3 >> 5 is 0x6, two bytes; 0xE2 >> 4 is 0xE,
  // three; 0xF0 >> 3 is 0x1E, four.
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 1;
  // A sequence cut off by the end of the text counts byte by byte, so callers never step past the
  // end.
  if (length == 1 || i + length > text.size())
    return 1;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
      return 1;
  }
  return length;
}

std::string CutToCharacters(const std::string& text, size_t max_chars) {
  size_t i = 0;
  // For "é" followed by "a", a limit of 1 keeps the two bytes of "é"; a limit of 0 keeps nothing.
  for (size_t count = 0; i < text.size() && count < max_chars; ++count)
    i += CharacterLength(text, i);
  return text.substr(0, i);
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream buffer;
  // An empty file sets the fail bit of buffer, not of the input stream, so it still counts as
  // read.
  buffer << in.rdbuf();
  *contents = buffer.str();
  return !in.bad();
}

// The file's lines without their "\n"; a trailing "\r" stays part of the line
// so that a rewrite keeps each line's own ending.
std::vector<std::string> SplitLines(const std::string& contents) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final "\n" adds no empty line: "a\n" gives one line, "a\n\nb" gives three.
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(contents.substr(start));
      break;
    }
    lines.push_back(contents.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Text after the "]" is ignored, and without a "]" the rest of the line is the name: "[ Main ] x"
// and "[Main" both give "Main".
bool SectionHeader(const std::string& line, std::string* name) {
  std::string trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] != '[')
    return false;
  size_t close = trimmed.find(']');
  *name = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

// Splits at the first "=", so a value may contain more of them: "a = b=c" gives "a" and "b=c".
// Lines starting with ";" and lines without "=" are no key lines.
bool KeyLine(const std::string& line, std::string* key, std::string* value) {
  std::string trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] == ';')
    return false;
  size_t equals = trimmed.find('=');
  if (equals == std::string::npos)
    return false;
  *key = Trim(trimmed.substr(0, equals));
  *value = Trim(trimmed.substr(equals + 1));
  return true;
}

// [begin, end) line range of the first section named |section|, begin being
// its header; false when there is none.
bool FindSection(const std::vector<std::string>& lines,
                 const std::string& section,
                 size_t* begin,
                 size_t* end) {
  std::string name;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!SectionHeader(lines[i], &name) || !SameName(name, section))
      continue;
    // The section runs to the next header of whatever name, or to the end of the file. From here
    // on |name| is only scratch space.
    size_t j = i + 1;
    while (j < lines.size() && !SectionHeader(lines[j], &name))
      ++j;
    *begin = i;
    *end = j;
    return true;
  }
  return false;
}

// Searches after the header line at |begin|. When it returns false, |value| may hold the value of
// some other key, so callers must use it only on success.
bool FindKey(const std::vector<std::string>& lines,
             size_t begin,
             size_t end,
             const std::string& key,
             size_t* index,
             std::string* value) {
  std::string name;
  for (size_t i = begin + 1; i < end; ++i) {
    if (KeyLine(lines[i], &name, value) && SameName(name, key)) {
      *index = i;
      return true;
    }
  }
  return false;
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// Refuses names that parsing would change or miss: outer blanks would be trimmed away, a leading
// "[" would make the line a header and a leading ";" a comment.
bool WritableNames(const std::string& section, const IniValues& values) {
  if (HasLineBreak(section) || section.find(']') != std::string::npos || Trim(section) != section)
    return false;
  for (const auto& entry : values) {
    const std::string& key = entry.first;
    if (key.empty() || Trim(key) != key || HasLineBreak(key) ||
        key.find('=') != std::string::npos || key[0] == '[' || key[0] == ';' ||
        HasLineBreak(entry.second))
      return false;
  }
  return true;
}

}  // namespace

std::string ReadIniString(const std::string& path,
                          const std::string& section,
                          const std::string& key,
                          const std::string& default_value,
                          size_t max_chars) {
  std::string contents;
  std::string found = default_value;
  if (ReadWholeFile(path, &contents)) {
    // Left in place, the mark would stand before the "[" of a header on the first line and hide
    // that section.
    if (contents.compare(0, 3, kUtf8Bom) == 0)
      contents.erase(0, 3);
    std::vector<std::string> lines = SplitLines(contents);
    size_t begin = 0, end = 0, index = 0;
    std::string value;
    if (FindSection(lines, section, &begin, &end) &&
        FindKey(lines, begin, end, key, &index, &value)) {
      // Trimming came before this, so blanks inside the quotes survive. A lone quote or an unequal
      // pair stays part of the value.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      found = value;
    }
  }
  // The limit applies to the default value as well.
  return CutToCharacters(found, max_chars);
}

int RewriteIniStrings(const std::string& contents,
                      const std::string& section,
                      const IniValues& values,
                      std::string* rewritten) {
  // Checked before |rewritten| is touched, so a refused call leaves it as it was.
  if (!WritableNames(section, values))
    return EINVAL;
  std::vector<std::string> lines = SplitLines(contents);
  // New lines follow the file's own line ends.
  const std::string line_end =
      !lines.empty() && !lines[0].empty() && lines[0].back() == '\r' ? "\r" : "";
  size_t begin = 0, end = 0;
  if (!FindSection(lines, section, &begin, &end)) {
    // The new section is just its header, with |end| right behind it, so the loop below adds keys
    // to it as to an existing one.
    lines.push_back("[" + section + "]" + line_end);
    begin = lines.size() - 1;
    end = lines.size();
  }
  // A key given twice ends up with its last value: the second turn finds the line the first one
  // wrote and replaces it.
  for (const auto& entry : values) {
    size_t index = 0;
    std::string old_value;
    if (FindKey(lines, begin, end, entry.first, &index, &old_value)) {
      // The whole line is rebuilt with the caller's spelling of the key; only its own line end is
      // carried over.
      const bool had_cr = !lines[index].empty() && lines[index].back() == '\r';
      lines[index] = entry.first + "=" + entry.second + (had_cr ? "\r" : "");
      continue;
    }
    // After the section's last non-blank line, so blank separators stay last.
    size_t insert_at = end;
    // In "[a]", "x=1", "", "[b]" the section ends at index 3 and a new key goes in at 2, right
    // after "x=1". The bound keeps it below the header.
    while (insert_at > begin + 1 && Trim(lines[insert_at - 1]).empty())
      --insert_at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at),
                 entry.first + "=" + entry.second + line_end);
    // The section has grown by a line, and later keys must be searched for and added within the
    // new range.
    ++end;
  }
  rewritten->clear();
  // Each line gets a "\n", so a last line that lacked one gains it.
  for (size_t i = 0; i < lines.size(); ++i) {
    *rewritten += lines[i];
    *rewritten += "\n";
  }
  return 0;
}

int ReadIniFile(const std::string& path, std::string* contents) {
  contents->clear();
  if (!ReadWholeFile(path, contents)) {
    contents->clear();
    // A file that exists but cannot be read must not pass as empty, or WriteIniStrings would
    // replace it with the new keys alone.
    return access(path.c_str(), F_OK) == 0 ? EIO : 0;
  }
  return 0;
}

int WriteIniStrings(const std::string& path, const std::string& section, const IniValues& values) {
  std::string contents;
  int error = ReadIniFile(path, &contents);
  if (error != 0)
    return error;
  std::string rewritten;
  error = RewriteIniStrings(contents, section, values, &rewritten);
  return error != 0 ? error : WriteFileAtomically(path, rewritten);
}

int WriteIniString(const std::string& path,
                   const std::string& section,
                   const std::string& key,
                   const std::string& value) {
  return WriteIniStrings(path, section, {{key, value}});
}

}  // namespace os
}  // namespace platform
