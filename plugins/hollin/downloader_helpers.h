// Small file, path and text helpers that the engine and the tasks share.
#ifndef PLUGINS_HOLLIN_DOWNLOADER_HELPERS_H_
#define PLUGINS_HOLLIN_DOWNLOADER_HELPERS_H_

#include <mutex>
#include <string>

// Folder of the running program, without a trailing separator.
std::string GetModuleFolder();
// The user's local application data folder, forward slashes only.
std::string GetLocalAppDataPath();
// Replaces every |search| in |text|; the search goes on after each inserted
// replacement, so a replacement holding the search text still ends.
void StringReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
// Text is UTF-8 throughout: valid UTF-8 comes back unchanged, anything else as
// the empty text (the caller's "decode error").
std::string Utf8ToAnsi(const std::string& text);
// The bytes unchanged, without a check.
std::string Utf8ToAnsiUnchecked(const char* text);
// 32 lower-case hex digits of the file's MD5; empty when it cannot be read.
std::string GetFileMd5(const std::string& path);
// Extracts |archive| below |destination|. false with |error| set to the step
// that failed: 1000 open, 1001 global information, 1002 an entry's
// information or a refused name (absolute, leaving the folder, a symbolic
// link; refused before anything is written), 1003 folders, 1004 output file,
// 1005 open entry, 1006 read.
bool UnzipByMinizip(const std::string& archive, const std::string& destination, int* error);
// Creates every missing folder of |path| one prefix at a time; the last
// component only when |path| ends with a separator. A path over 260 bytes
// fails with nothing created. 0, or -1.
int CreateDirs(const std::string& path);

// Holds a re-entrant lock for its scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(std::recursive_mutex& lock) : lock_(lock) { lock_.lock(); }
  ~CriticalSectionLock() { lock_.unlock(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  std::recursive_mutex& lock_;
};

namespace hollin {

// Lower-case hex of the bytes, and back; a text of odd length or with a
// non-hex character decodes to the empty text.
std::string HexEncode(const std::string& bytes);
std::string HexDecode(const std::string& hex);
// Whether |text| is well-formed UTF-8.
bool IsValidUtf8(const std::string& text);

}  // namespace hollin

#endif  // PLUGINS_HOLLIN_DOWNLOADER_HELPERS_H_
