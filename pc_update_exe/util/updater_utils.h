// Free helpers shared by the updater's runners, connections and reporter. They
// keep no state; each call stands alone.
#ifndef PC_UPDATE_EXE_UTIL_UPDATER_UTILS_H_
#define PC_UPDATE_EXE_UTIL_UPDATER_UTILS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// MD5 of the whole file as 32 lowercase hex digits; empty when the file cannot
// be opened or is read short ("FATAL ERROR: read <path> failed!" is logged).
std::string CalcFileMd5(const std::string& path);

// A new version-4 UUID, 36 lowercase characters in the 8-4-4-4-12 form.
std::string NewUuidString();

// The host name of an http or https URL (scheme optional): the text after the
// scheme and any user part, up to ':', '/', '?' or '#'. Empty for a dotted
// IPv4 host or a host with characters no host name has.
std::string HostOfUrl(const std::string& url);

// |url| with the first occurrence of |host| replaced by |ip|; empty when
// |host| is empty or does not occur.
std::string ReplaceHostByIp(const std::string& url, const std::string& host, const std::string& ip);

// Conversions; invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// The user's desktop folder.
std::string PublicDesktopPath();

// A key of the per-user registry store (HKEY_CURRENT_USER).
struct UserRegKey {
  std::string hive;
  std::string path;
};
// Opens HKEY_CURRENT_USER\|subkey|, creating it when missing; null when the
// store cannot be used.
std::unique_ptr<UserRegKey> OpenUserRegKey(const std::string& subkey);
// A string value up to its first zero byte; empty when missing, not a string,
// or too long for the 260-byte buffer the value is read into.
std::string QueryRegString(const std::string& name, const UserRegKey* key);

// Whether |text| contains four runs of digits joined by dots (a version
// number or an IPv4 address) anywhere.
bool HasDottedQuad(const std::string& text);
// The text before the first such run; empty when there is none.
std::string TextBeforeDottedQuad(const std::string& text);

// Local time now as "%Y%m%d%H%M%S".
std::string NowTimestampString();
// Local wall-clock time in milliseconds since 1970 (the local time read as if
// it were UTC, as the reports carry it).
int64_t LocalNowMs();

// Starts |argv| (argv[0] an absolute path) as a hidden tool (no shell, its own
// process group, ending with this process) and waits for it at most
// |timeout_ms|. true with the exit code in |exit_code| when it ended; a
// program that overruns is killed with its group and the call fails with
// ETIMEDOUT in |exit_code| (platform::os::kToolKilled when a signal ended
// it); a failed start answers false with the errno in |exit_code|.
bool RunHiddenAndWait(const std::vector<std::string>& argv,
                      int* exit_code,
                      int timeout_ms = 10 * 60 * 1000);

// The patch tool applying a bsdiff patch.
extern const char kBspatchPath[];
// Runs the patch tool on (old, new, patch). true when it could be started and
// waited for; its exit code goes to |tool_exit_code| (may be null).
bool ApplyCourgettePatch(const std::string& old_file,
                         const std::string& patch_file,
                         const std::string& new_file,
                         int* tool_exit_code = nullptr);
// Replaces the tool's path (tests); empty restores it.
void SetBspatchPathForTesting(const std::string& path);

#endif  // PC_UPDATE_EXE_UTIL_UPDATER_UTILS_H_
