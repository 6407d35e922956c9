#include "src/browser/custom_scheme.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/cef/url_util.h"
#include "src/logging/logging.h"

namespace Corvane {
namespace custom_scheme {

namespace {

// realpath() without the fixed-size buffer; empty when the path does not exist.
std::string CanonicalPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved)
    return std::string();
  std::string result(resolved);
  free(resolved);
  return result;
}

#ifdef SYS_openat2
// |fd| when it names a regular file (its size in |size|); -1, closed, otherwise.
int KeepRegularFile(int fd, int64_t* size) {
  if (fd < 0)
    return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  *size = info.st_size;
  return fd;
}

// True when |relative| names nothing but plain names: no "." or ".." part
// and not absolute.
bool PlainRelativePath(const std::string& relative) {
  if (relative.empty() || relative[0] == '/')
    return false;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos)
      end = relative.size();
    const size_t length = end - start;
    if ((length == 1 && relative[start] == '.') ||
        (length == 2 && relative[start] == '.' && relative[start + 1] == '.')) {
      return false;
    }
    start = end + 1;
  }
  return true;
}
#endif

// The kernel's own lookup of |relative| under |root| when the lookup never
// leaves the root: a file found so is inside the root by construction, in
// one or two system calls where CanonicalPath reads every path component.
// Plain names looked up from the root without following any symbolic link
// can only go down, so the whole path is looked up at once; otherwise (a
// link on the way, in the root's own path too) the root is opened and the
// lookup is held beneath it (no ".." above it, no absolute or magic link).
// Answers the file opened for reading when it is a regular one
// (non-blocking, so a FIFO cannot hold the lookup), or -1 when that lookup
// fails for any reason; the caller then decides with the full
// canonical-path check.
int OpenBeneath(const std::string& root, const std::string& relative, int64_t* size) {
#ifdef SYS_openat2
  open_how how = {};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (PlainRelativePath(relative)) {
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string full = root + "/" + relative;
    const int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, full.c_str(), &how, sizeof(how)));
    if (fd >= 0)
      return KeepRegularFile(fd, size);
    if (errno != ELOOP)
      return -1;
  }
  const int root_fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0)
    return -1;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof(how)));
  close(root_fd);
  return KeepRegularFile(fd, size);
#else
  (void)root;
  (void)relative;
  (void)size;
  return -1;
#endif
}

// Closes a descriptor that nobody took.
class ScopedDescriptor {
 public:
  ScopedDescriptor() = default;
  ~ScopedDescriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  int* receive() { return &fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::string GetSchemeRootFolder(const std::string& data_folder, const std::string& tn,
                                const std::string& host) {
  std::string kind;
  if (host == "classroom")
    kind = "localpages";
  else if (host == "download")
    kind = "download";
  else
    return std::string();
  std::string root = data_folder + "/" + kind;
  if (!tn.empty())
    root += "/" + tn;
  return root;
}

ClientSchemeHandler::ClientSchemeHandler(std::string data_folder, std::string tn)
    : data_folder_(std::move(data_folder)), tn_(std::move(tn)) {}

int64_t ClientSchemeHandler::ParseRangeStart(const std::string& value) {
  size_t equals = value.find('=');
  size_t dash = value.find('-');
  if (equals == std::string::npos || dash == std::string::npos || dash <= equals)
    return 0;
  int64_t start = 0;
  for (size_t i = equals + 1; i < dash; ++i) {
    char c = value[i];
    if (c < '0' || c > '9')
      break;
    if (start > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10)
      return -1;
    start = start * 10 + (c - '0');
  }
  return start;
}

int64_t ClientSchemeHandler::ParseRangeSuffix(const std::string& value) {
  size_t equals = value.find('=');
  size_t dash = value.find('-');
  if (equals == std::string::npos || dash == std::string::npos || dash <= equals ||
      value.find_first_not_of(' ', equals + 1) != dash || dash + 1 >= value.size() ||
      value[dash + 1] < '0' || value[dash + 1] > '9') {
    return -1;
  }
  int64_t length = 0;
  for (size_t i = dash + 1; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    // Longer than any file is the whole file; the count stops growing there.
    if (length > (std::numeric_limits<int64_t>::max() - 9) / 10)
      return std::numeric_limits<int64_t>::max();
    length = length * 10 + (value[i] - '0');
  }
  return length;
}

bool ClientSchemeHandler::Open(const SchemeRequest& request) {
  std::lock_guard<std::mutex> hold(lock_);
  url_ = request.url;
  range_start_ = 0;
  range_suffix_ = -1;
  for (const auto& header : request.headers) {
    if (strcasecmp(header.first.c_str(), "Range") == 0) {
      range_start_ = ParseRangeStart(header.second);
      range_suffix_ = ParseRangeSuffix(header.second);
      break;
    }
  }
  return true;
}

int64_t ClientSchemeHandler::range_start() {
  std::lock_guard<std::mutex> hold(lock_);
  return range_start_;
}

std::string ClientSchemeHandler::ResolveFilePath(const std::string& host,
                                                 const std::string& decoded_path,
                                                 int64_t* size,
                                                 int* opened) {
  const std::string root = GetSchemeRootFolder(data_folder_, tn_, host);
  if (root.empty())
    return std::string();
  // A Windows separator or a NUL would be read differently by other layers.
  if (decoded_path.find('\\') != std::string::npos ||
      decoded_path.find('\0') != std::string::npos) {
    return std::string();
  }
  size_t first = decoded_path.find_first_not_of('/');
  if (first == std::string::npos)
    return std::string();
  const std::string relative = decoded_path.substr(first);
  *opened = OpenBeneath(root, relative, size);
  if (*opened >= 0)
    return root + "/" + relative;
  const std::string canonical_root = CanonicalPath(root);
  if (canonical_root.empty())
    return std::string();
  const std::string canonical = CanonicalPath(root + "/" + relative);
  if (canonical.size() <= canonical_root.size() + 1 ||
      canonical.compare(0, canonical_root.size() + 1, canonical_root + "/") != 0) {
    return std::string();
  }
  struct stat info;
  if (stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::string();
  *size = info.st_size;
  return canonical;
}

void ClientSchemeHandler::GetResponseHeaders(SchemeResponse* response) {
  std::lock_guard<std::mutex> hold(lock_);
  *response = SchemeResponse();
  platform::cef::ParsedUrl parsed;
  platform::cef::ParseUrl(url_, &parsed);
  const std::string path = platform::cef::UriDecode(parsed.path);

  size_t dot = path.rfind('.');
  std::string mime = platform::cef::GetMimeType(dot == std::string::npos ? path
                                                                          : path.substr(dot + 1));
  if (!mime.empty())
    response->mime_type = mime;

  int64_t size = 0;
  ScopedDescriptor opened;
  file_path_ = ResolveFilePath(parsed.host, path, &size, opened.receive());
  if (file_path_.empty()) {
    LOG(ERROR) << "[ClientSchemeHandler::GetResponseHeaders] "
                       << "file does not exist, path = " << path;
    response->status = 404;
    return;
  }
  response->headers["Accept-Ranges"] = "bytes";
  // The browser cuts a suffix range out of what it is given as if the body
  // started at byte 0, so the suffix itself is served: the last N bytes with
  // 206, the whole file when it is shorter than N, 416 for a zero length.
  const bool suffix = range_suffix_ >= 0;
  if (suffix)
    range_start_ = range_suffix_ == 0 ? size : size - std::min(range_suffix_, size);
  if (range_start_ < 0 || ((range_start_ > 0 || suffix) && range_start_ >= size)) {
    LOG(ERROR) << "[ClientSchemeHandler::GetResponseHeaders] range not satisfiable, "
                       << "path = " << path << ", start = " << range_start_;
    file_path_.clear();
    response->status = 416;
    response->headers["Content-Range"] = "bytes */" + std::to_string(size);
    response->headers["Content-Length"] = "0";
    return;
  }
  const bool partial = range_start_ > 0 || suffix;
  response->status = partial ? 206 : 200;
  const int64_t length = size - range_start_;
  response->headers["Content-Length"] = std::to_string(length);
  if (partial) {
    response->headers["Content-Range"] = "bytes " + std::to_string(range_start_) + "-" +
                                         std::to_string(size - 1) + "/" + std::to_string(size);
  }
  if (length == 0) {
    response->length = 0;
    file_path_.clear();
    return;
  }
  response->length = *opened.receive() >= 0
                         ? buffer_manager_.Reset(opened.release(), file_path_, range_start_, size)
                         : buffer_manager_.Reset(file_path_, range_start_);
  if (response->length < 0)
    file_path_.clear();
}

bool ClientSchemeHandler::Skip(int64_t bytes_to_skip, int64_t* bytes_skipped) {
  *bytes_skipped = bytes_to_skip;
  return true;
}

bool ClientSchemeHandler::Read(char* data_out, int bytes_to_read, int* bytes_read) {
  std::lock_guard<std::mutex> hold(lock_);
  *bytes_read = 0;
  if (file_path_.empty() || bytes_to_read <= 0)
    return false;
  *bytes_read = static_cast<int>(
      buffer_manager_.GetBuffer(data_out, static_cast<size_t>(bytes_to_read)));
  return *bytes_read != 0;
}

void ClientSchemeHandler::Cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  buffer_manager_.Clear();
  LOG(INFO) << "[ClientSchemeHandler::Cancel] canceled request path = " << file_path_;
}

}  // namespace custom_scheme
}  // namespace Corvane
