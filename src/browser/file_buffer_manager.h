#ifndef SRC_BROWSER_FILE_BUFFER_MANAGER_H_
#define SRC_BROWSER_FILE_BUFFER_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {
namespace custom_scheme {

// The read buffer of one zarn request: holds at most 5 MiB of the file and
// refills, as the browser consumes it, once fewer than 2 MiB are left unread.
// Sizes are 64-bit, so files beyond 4 GiB are served. The file stays open
// between refills. Not thread-safe: its handler serialises every call.
class FileBufferManager {
 public:
  static constexpr int64_t kBufferLimit = 5242880;
  static constexpr int64_t kRefillThreshold = 2097152;

  FileBufferManager() = default;
  ~FileBufferManager();
  FileBufferManager(const FileBufferManager&) = delete;
  FileBufferManager& operator=(const FileBufferManager&) = delete;

  // Opens |path| and loads the first part from |start|. Answers the bytes from
  // |start| to the end, or -1 when the file cannot be read or has no byte at
  // or after |start|.
  int64_t Reset(const std::string& path, int64_t start);
  // Copies up to |wanted| bytes to |destination|; 0 at the end.
  size_t GetBuffer(char* destination, size_t wanted);
  void Clear();

 private:
  bool ReadAt(char* destination, size_t length, int64_t offset, size_t* read);
  void Refill();

  std::string path_;
  int fd_ = -1;
  std::vector<char> buffer_;
  size_t loaded_ = 0;
  size_t read_position_ = 0;
  int64_t file_size_ = 0;
  int64_t file_offset_ = 0;
};

}  // namespace custom_scheme
}  // namespace Corvane

#endif  // SRC_BROWSER_FILE_BUFFER_MANAGER_H_
