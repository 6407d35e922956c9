// Small helpers the media plug-in's classes share: paths of the plug-in, the
// program, the desktop and the temporary folder, text conversions, local time,
// folder creation and the log folder. Text is UTF-8 throughout, so the
// "ANSI" and GBK forms are UTF-8 too, and no helper touches the process
// locale.
#ifndef PLUGINS_LUMETH_BASE_HELPERS_H_
#define PLUGINS_LUMETH_BASE_HELPERS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lumeth {

// The full path of the plug-in's own module file.
std::string GetModulePathA();
std::u16string GetModulePathW();
// The full path of the host program.
std::string GetExePathAnsi();
// The desktop folder without a trailing separator; callers add one.
std::string GetDesktopPath();
// The temporary folder, ending in "/".
std::string GetTempPathUtf8();
// Local wall-clock time in milliseconds since 1970.
int64_t GetLocalTimeMs();

std::string WideToUtf8(const std::u16string& text);
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);
// UTF-16 to UTF-8, surrogate pairs kept.
std::string WideToLocal(const std::u16string& text);

// "\u4f60\u597d" -> the code units 0x4F60 0x597D: the text is split at every
// "\u" and each non-empty piece is read as hexadecimal digits.
std::u16string DecodeUnicodeEscapes(const std::string& text);
// The pieces between the delimiters, in order, the last one included.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);
// Replaces every occurrence of |from|, searching on after each replacement.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to);
// Creates every missing folder of |path| up to its last "/" or "\" (a final
// component without a separator is not created): 0, the result of the first
// failed creation, or -1 for a path of 257 characters or more.
int MakeDirs(const std::string& path);

// The folder of |file| with its trailing "/" ("" when it has none).
std::string FolderOf(const std::string& file);

// The log folder: |log_path| (the configuration's logPath) followed directly
// by "log/", or the plug-in's module folder followed by "log/" when it is ""
// or "./"; created with MakeDirs.
std::string GetLogFolderFor(const std::string& log_path);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_BASE_HELPERS_H_
