/*
 * Sealing loads the key file, or makes it on first use, encrypts the text and returns it as
 * prefixed base64; opening reverses this but never makes a key. A key is accepted only through
 * ReadKey, even one just written here, so processes that race to create it end up using the same
 * file.
 */
#include "plugins/orvath/init_seal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/rand.h>

#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "src/crypto/aes_gcm.h"
#include "src/crypto/crypto_util.h"

namespace {

// Marks the stored format; OpenInitData refuses text that does not start with it and decodes from
// the sixth character on.
constexpr const char kPrefix[] = "gcm1.";

bool ReadKey(const std::string& path, std::string* key) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info;
  // One byte longer than a key, so that an oversized file gives a different length and is refused
  // instead of being cut to size.
  char bytes[crypto::kAesGcmKeyBytes + 1];
  // The checks use the opened descriptor, so they hold for the very file that is read. It must be
  // a regular file of this user with no group or other bits: mode 0600 passes, 0640 does not.
  const bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      info.st_uid == geteuid() && (info.st_mode & 077) == 0;
  const ssize_t length = usable ? read(fd, bytes, sizeof(bytes)) : -1;
  close(fd);
  if (length != static_cast<ssize_t>(crypto::kAesGcmKeyBytes))
    return false;
  key->assign(bytes, crypto::kAesGcmKeyBytes);
  return true;
}

bool LoadOrCreateKey(std::string* key) {
  const std::string path = InitSealKeyPath();
  if (path.empty())
    return false;
  if (ReadKey(path, key))
    return true;
  unsigned char bytes[crypto::kAesGcmKeyBytes];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1)
    return false;
  // A new file only: never through a link, never over another file. Written under a locked
  // temporary name, so that what a killed process left goes with the next key made here.
  std::string temporary;
  const int lock = platform::base::MakeLockedTemporaryFile(path, &temporary, 0600);
  if (lock < 0)
    return false;
  const int fd = open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  bool written = fd >= 0 && platform::base::WriteAll(fd, bytes, sizeof(bytes));
  // close can report a write error that came late, so a failure here also counts as not written.
  if (fd >= 0 && close(fd) != 0)
    written = false;
  // Another process that made the key first wins: this one reads that key.
  const int moved = written ? platform::base::MoveWithoutReplacing(temporary, path) : EIO;
  if (moved != 0)
    unlink(temporary.c_str());
  // The lock is kept until the temporary file has been moved or removed. EEXIST goes on to the
  // final read; if the existing file is one ReadKey refuses, the result is false and that file
  // stays untouched.
  close(lock);
  if (moved != 0 && moved != EEXIST)
    return false;
  return ReadKey(path, key);
}

}  // namespace

std::string InitSealKeyPath() {
  std::string folder;
  if (platform::os::GetUserRuntimeFolder(&folder) != 0 || folder.empty())
    return std::string();
  return folder + "/ai_player_ext.init_key";
}

bool SealInitData(const std::string& plain, std::string* stored) {
  std::string key;
  std::string sealed;
  if (!LoadOrCreateKey(&key) || !crypto::AesGcmSeal(key, plain, &sealed))
    return false;
  *stored = kPrefix + crypto::Base64Encode(sealed);
  return true;
}

bool OpenInitData(const std::string& stored, std::string* plain) {
  const std::string prefix = kPrefix;
  if (stored.compare(0, prefix.size(), prefix) != 0)
    return false;
  std::string key;
  // An empty key path fails in open like a missing file. No key is created here, since a new one
  // could not open text sealed with the old.
  if (!ReadKey(InitSealKeyPath(), &key))
    return false;
  const std::string sealed = crypto::Base64DecodeUntilInvalid(stored.substr(prefix.size()));
  return crypto::AesGcmOpen(key, sealed, plain);
}
