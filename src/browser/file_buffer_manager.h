#ifndef SRC_BROWSER_FILE_BUFFER_MANAGER_H_
#define SRC_BROWSER_FILE_BUFFER_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Corvane {
namespace custom_scheme {

// The read buffer of one zarn request. Reset only opens the file; a small
// first ask loads only a small first piece, so the first bytes of a response
// never wait for a whole read-ahead; once the browser has consumed what is
// loaded, the buffer loads the next part of at most 5 MiB. Sizes are 64-bit, so files beyond 4 GiB are served. The file
// stays open between loads. Not thread-safe: its handler serialises every call.
class FileBufferManager {
 public:
  static constexpr int64_t kBufferLimit = 5242880;
  static constexpr int64_t kFirstPieceSize = 65536;
  // Once everything loaded has been handed out, an ask of at least this much
  // is read from the file straight into the caller's memory: a second copy
  // through the buffer would cost as much as the read itself.
  static constexpr size_t kDirectReadMinimum = 32768;

  FileBufferManager() = default;
  ~FileBufferManager();
  FileBufferManager(const FileBufferManager&) = delete;
  FileBufferManager& operator=(const FileBufferManager&) = delete;

  // Opens |path| to serve it from |start|. Answers the bytes from |start| to
  // the end, or -1 when the file cannot be opened or has no byte at or after
  // |start|. A file that fails to read later ends its body early.
  int64_t Reset(const std::string& path, int64_t start);
  // The same for a file its caller has already opened; takes |fd| over.
  // |path| only names the file in log lines.
  int64_t Reset(int fd, const std::string& path, int64_t start);
  // The same for a file whose size its caller has just read from |fd|
  // (no second fstat on the request's way to its first byte).
  int64_t Reset(int fd, const std::string& path, int64_t start, int64_t size);
  // Copies up to |wanted| bytes to |destination|, loading the next part of
  // the file first when everything loaded has been handed out (or reading it
  // into |destination| itself for a large ask); 0 at the end.
  size_t GetBuffer(char* destination, size_t wanted);
  void Clear();

 private:
  bool ReadAt(char* destination, size_t length, int64_t offset, size_t* read);
  void Refill();
  size_t ReadDirect(char* destination, size_t wanted);

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t loaded_ = 0;
  size_t read_position_ = 0;
  int64_t file_size_ = 0;
  int64_t file_offset_ = 0;
  bool first_piece_ = false;  // nothing has been read since Reset
};

}  // namespace custom_scheme
}  // namespace Corvane

#endif  // SRC_BROWSER_FILE_BUFFER_MANAGER_H_
