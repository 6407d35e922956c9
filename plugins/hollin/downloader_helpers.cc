/*
 * Wraps platform and unzip calls in plain functions and adds path, hex and UTF-8 handling. The
 * functions share no mutable state and need no call order. Failures come back as values: an empty
 * string, false with a step code, or -1. Where the result is a string, a caller cannot tell a
 * failure from a result that is truly empty.
 */
#include "plugins/hollin/downloader_helpers.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/base/md5.h"
#include "platform/os/folders.h"
#include "plugins/ambrel/unzip/unzip_to_dir.h"

namespace fs = std::filesystem;

std::string GetModuleFolder() {
  return platform::os::GetProgramFolder();
}

std::string GetLocalAppDataPath() {
  std::string folder = platform::os::GetLocalAppDataFolder();
  StringReplaceAll(folder, "\\", "/");
  return folder;
}

void StringReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  // An empty search matches at every position, so without this return the loop would never reach
  // npos.
  if (search.empty())
    return;
  size_t at = 0;
  while ((at = text.find(search, at)) != std::string::npos) {
    text.replace(at, search.size(), replacement);
    // Skips the inserted text. Replacing "a" by "aa" in "aa" matches at 0, then at 2, and ends
    // with "aaaa".
    at += replacement.size();
  }
}

std::string Utf8ToAnsi(const std::string& text) {
  return hollin::IsValidUtf8(text) ? text : std::string();
}

// Null gives the empty text; otherwise the copy ends at the first zero byte.
std::string Utf8ToAnsiUnchecked(const char* text) {
  return text ? std::string(text) : std::string();
}

std::string GetFileMd5(const std::string& path) {
  platform::base::Md5Digest digest;
  if (!platform::base::Md5OfFile(path, &digest))
    return std::string();
  return platform::base::Md5DigestToHex(digest);
}

bool UnzipByMinizip(const std::string& archive, const std::string& destination, int* error) {
  int ignored = 0;
  // Lets the cases below write through error without testing it for null.
  if (!error)
    error = &ignored;
  using unzip::UnzipStep;
  UnzipStep step = unzip::UnzipToDirSteps(archive, destination, 1024, unzip::UnzipEntryHook(),
                                          nullptr);
  // There is no default, so a new UnzipStep needs its own case here; otherwise it would return
  // false with the code left unset.
  switch (step) {
    case UnzipStep::kOk:
      *error = 0;
      return true;
    case UnzipStep::kOpen:
      *error = 1000;
      break;
    case UnzipStep::kGlobalInfo:
      *error = 1001;
      break;
    case UnzipStep::kEntryInfo:
    case UnzipStep::kRefusedName:
      *error = 1002;
      break;
    case UnzipStep::kFolders:
      *error = 1003;
      break;
    case UnzipStep::kOutputFile:
      *error = 1004;
      break;
    case UnzipStep::kOpenEntry:
      *error = 1005;
      break;
    case UnzipStep::kRead:
      *error = 1006;
      break;
  }
  return false;
}

int CreateDirs(const std::string& path) {
  constexpr size_t kMaxPath = 260;
  if (path.size() > kMaxPath)
    return -1;
  std::string prefix;
  // Acts only at separators: "/tmp/a/b" tries "/", "/tmp/" and "/tmp/a/", and never "b". An empty
  // path returns 0.
  for (char c : path) {
    prefix.push_back(c);
    if (c != '/' && c != '\\')
      continue;
    std::error_code error;
    if (fs::is_directory(prefix, error))
      continue;
    // create_directory also returns false when the folder already exists, so the second look
    // accepts one that another process made in between. On failure, folders made for earlier
    // prefixes stay.
    if (!fs::create_directory(prefix, error) && !fs::is_directory(prefix, error))
      return -1;
  }
  return 0;
}

namespace hollin {

std::string HexEncode(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Must be unsigned: a negative char would shift to a negative index into kDigits.
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xF]);
  }
  return hex;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string HexDecode(const std::string& hex) {
  // An even length also keeps hex[i + 1] inside the text.
  if (hex.size() % 2 != 0)
    return std::string();
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexValue(hex[i]);
    int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0)
      return std::string();
    // "4f" gives 4 and 15, so (4 << 4) | 15 is 0x4f.
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t code;
    if (c < 0x80) {
      ++i;
      // Lead bytes C0 and C1 could only start overlong forms, so starting at C2 spares two-byte
      // sequences the later range check.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the last continuation byte. E2 82 alone has n = 2 and extra = 2,
    // so it is refused before reading past the end.
    if (i + extra >= n)
      return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      // E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace hollin
