#include "src/http/resumable_download.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace net {

namespace {

// Content-Length as a number; -1 when absent or not a plain decimal.
int64_t ContentLength(const HttpResponse& head) {
  std::string text = head.GetHeader("Content-Length");
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::strtoll(text.c_str(), nullptr, 10);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

struct GetState {
  int fd = -1;
  int64_t offset = 0;     // bytes kept before this answer's body
  int64_t received = 0;   // body bytes of this answer
  int64_t remaining = -1;  // this answer's length, -1 when unknown
  bool decided = false;   // status examined, file prepared
  bool refused = false;   // a status that carries no content for us
  bool write_failed = false;
  int reported = -1;
  const std::function<void(int)>* progress = nullptr;
};

// Decides, on the first body bytes or at the end of a bodiless answer, what
// the answer means for the file.
bool Decide(GetState* state, const HttpResponse& head, int64_t head_remaining) {
  if (state->decided)
    return !state->refused && !state->write_failed;
  state->decided = true;
  if (head.status == 206) {
    // Appended after what is present (the file is in append mode).
  } else if (head.status == 200) {
    // The server ignored the range: the answer is the whole file.
    if (ftruncate(state->fd, 0) != 0) {
      state->write_failed = true;
      return false;
    }
    state->offset = 0;
  } else {
    state->refused = true;
    return false;
  }
  state->remaining = ContentLength(head);
  if (state->remaining < 0 && head.status == 206)
    state->remaining = head_remaining;
  return true;
}

void ReportProgress(GetState* state) {
  if (!*state->progress || state->remaining <= 0)
    return;
  int64_t whole = state->offset + state->remaining;
  int64_t have = state->offset + state->received;
  // Whole files above 90 PB would overflow the product; none is that large.
  int percent = static_cast<int>(have * 100 / whole);
  if (percent > 100)
    percent = 100;
  if (percent > state->reported) {
    state->reported = percent;
    (*state->progress)(percent);
  }
}

}  // namespace

std::string RangeHeaderFrom(int64_t offset) {
  return "Range:bytes=" + std::to_string(offset) + "-";
}

ResumableDownloadResult DownloadResumable(const HttpRequest& base,
                                          const std::string& path,
                                          const std::function<void(int)>& progress) {
  ResumableDownloadResult result;
  if (base.url.empty() || path.empty()) {
    result.error = kHttpInvalidRequest;
    return result;
  }
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    result.error = kHttpInvalidRequest;
    return result;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    result.error = kHttpInvalidRequest;
    return result;
  }
  result.resume_offset = static_cast<int64_t>(st.st_size);
  const std::string range = RangeHeaderFrom(result.resume_offset);

  // How much is left. A failed HEAD leaves the length unknown: the GET then
  // shows what the server has.
  HttpRequest head = base;
  head.method = "HEAD";
  head.headers = {range};
  head.body.clear();
  head.body_sink = nullptr;
  HttpResponse head_answer;
  int64_t head_remaining = -1;
  if (PerformHttpRequest(head, &head_answer) == kHttpOk) {
    if (head_answer.status == 416) {
      // The file already holds everything the server has.
      close(fd);
      result.ok = true;
      result.status = 416;
      return result;
    }
    head_remaining = ContentLength(head_answer);
    if (head_remaining == 0 && head_answer.status >= 200 && head_answer.status < 300) {
      close(fd);
      result.ok = true;
      result.status = head_answer.status;
      return result;
    }
  }

  GetState state;
  state.fd = fd;
  state.offset = result.resume_offset;
  state.progress = &progress;
  HttpRequest get = base;
  get.method = "GET";
  get.headers = {range};
  get.body.clear();
  get.body_sink = [&state, head_remaining](const HttpResponse& answer, const char* data,
                                           size_t size) {
    if (!Decide(&state, answer, head_remaining))
      return false;
    if (!WriteAll(state.fd, data, size)) {
      state.write_failed = true;
      return false;
    }
    state.received += static_cast<int64_t>(size);
    ReportProgress(&state);
    return true;
  };
  HttpResponse answer;
  int error = PerformHttpRequest(get, &answer);
  result.status = answer.status;
  bool ok = error == kHttpOk && !state.write_failed && !state.refused;
  if (ok && !Decide(&state, answer, head_remaining))  // an answer without body bytes
    ok = false;
  if (ok && state.remaining >= 0 && state.received != state.remaining)
    ok = false;
  // The disk may refuse the bytes only when they are flushed.
  if (fsync(fd) != 0)
    ok = false;
  if (close(fd) != 0)
    ok = false;
  if (ok && progress && state.reported < 100)
    progress(100);
  result.error = error != kHttpOk ? error : (ok ? kHttpOk : kHttpTransferFailed);
  result.ok = ok;
  return result;
}

}  // namespace net
