// Reading and writing keys of INI files with the rules of the Windows profile
// functions that the launcher and the updater share: one "[section]" per
// header line, "key=value" lines, names compared without regard to case.
#ifndef PLATFORM_OS_INI_FILE_H_
#define PLATFORM_OS_INI_FILE_H_

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace os {

// Answers the value of |key| in |section| of the file at |path|, or
// |default_value| when the file, the section or the key is missing. Section
// and key names match without regard to ASCII case; the first matching
// section and, inside it, the first matching key count. The value is trimmed
// of blanks, and one pair of matching quotes around it is removed. The answer
// is cut to at most |max_chars| characters (UTF-8 code points; a byte that is
// not valid UTF-8 counts as one character), never inside a character.
std::string ReadIniString(const std::string& path,
                          const std::string& section,
                          const std::string& key,
                          const std::string& default_value,
                          size_t max_chars);

using IniValues = std::vector<std::pair<std::string, std::string>>;

// Sets every key of |values| in |section|, in one rewrite of the whole file
// through a temporary file and a rename, so readers see the old file or the
// new one. Every other line is kept as it was. An existing key's line is
// replaced in place; a missing key is added at the end of its section; a
// missing section is added at the end of the file; a missing file is created.
// Answers 0 or an errno value: EINVAL for a name or value that could not be
// read back as written (a line break, "=" in a key, "]" in a section name,
// an empty key); on any failure the old file is unchanged.
int WriteIniStrings(const std::string& path, const std::string& section, const IniValues& values);

// The text of an INI file |contents| with every key of |values| set in
// |section| by the rules of WriteIniStrings, into |rewritten|. 0 or EINVAL.
int RewriteIniStrings(const std::string& contents,
                      const std::string& section,
                      const IniValues& values,
                      std::string* rewritten);

// The whole text of the INI file at |path| into |contents|: 0, also for a
// missing file (empty text), or EIO for one that exists but cannot be read.
int ReadIniFile(const std::string& path, std::string* contents);

// One key; the same rules as WriteIniStrings.
int WriteIniString(const std::string& path,
                   const std::string& section,
                   const std::string& key,
                   const std::string& value);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_INI_FILE_H_
