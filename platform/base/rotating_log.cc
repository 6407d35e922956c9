#include "platform/base/rotating_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include <spdlog/pattern_formatter.h>

#include "platform/base/shown_text.h"

namespace platform {
namespace base {

namespace {

// Another process that turns the file over at the same moment may rename it
// between our open and our check of what we opened: a line is tried on the
// file the path names then, a few times, before it is given up.
constexpr int kOpenAttempts = 3;

// The file at `path` is taken only when it is a regular file of this user,
// reached without a link. Made 0600 when missing, so that no umask lets
// another user read it between its creation and its first line.
void CheckBeforeOpen(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw spdlog::spdlog_ex("log file " + path + " cannot be opened", errno);
  struct stat info;
  const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
  close(fd);
  if (!ours)
    throw spdlog::spdlog_ex("log file " + path + " is not this user's own file");
}

// What spdlog opened is what was checked: the same file as the path names now
// (no link put in its place since), this user's own; never inherited by a
// child process.
void CheckAfterOpen(const std::string& path, std::FILE* stream, int* fd) {
  const int descriptor = fileno(stream);
  struct stat opened;
  struct stat named;
  if (fstat(descriptor, &opened) != 0 || lstat(path.c_str(), &named) != 0 ||
      !S_ISREG(opened.st_mode) || opened.st_uid != geteuid() || opened.st_ino != named.st_ino ||
      opened.st_dev != named.st_dev) {
    throw spdlog::spdlog_ex("log file " + path + " changed while it was opened");
  }
  fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  fchmod(descriptor, 0600);
  *fd = descriptor;
}

}  // namespace

std::shared_ptr<RotatingLogSink> RotatingLogSink::Open(const std::string& path,
                                                       const LogFileBound& bound) {
  try {
    return std::make_shared<RotatingLogSink>(path, bound);
  } catch (const std::exception&) {
    return nullptr;
  }
}

RotatingLogSink::RotatingLogSink(const std::string& path, const LogFileBound& bound)
    : path_(path), bound_(bound) {
  for (int attempt = 1;; ++attempt) {
    try {
      OpenFile(false);
      return;
    } catch (...) {
      if (attempt == kOpenAttempts)
        throw;
    }
  }
}

RotatingLogSink::~RotatingLogSink() = default;

void RotatingLogSink::OpenFile(bool turn_over) {
  file_.reset();
  fd_ = -1;
  spdlog::file_event_handlers handlers;
  handlers.before_open = [](const spdlog::filename_t& name) { CheckBeforeOpen(name); };
  handlers.after_open = [this](const spdlog::filename_t& name, std::FILE* stream) {
    CheckAfterOpen(name, stream, &fd_);
  };
  handlers.before_close = [this](const spdlog::filename_t&, std::FILE*) { fd_ = -1; };
  try {
    file_ = std::make_unique<spdlog::sinks::rotating_file_sink_st>(
        path_, bound_.file_bytes, bound_.rotated_files, turn_over, handlers);
  } catch (...) {
    fd_ = -1;
    throw;
  }
  file_->set_formatter(formatter_->clone());
}

bool RotatingLogSink::StillOurs(off_t* size) const {
  struct stat opened;
  struct stat named;
  if (fd_ < 0 || fstat(fd_, &opened) != 0 || stat(path_.c_str(), &named) != 0)
    return false;
  *size = opened.st_size;
  return opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

void RotatingLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  std::string cut;
  const spdlog::details::log_msg* line = &msg;
  spdlog::details::log_msg shorter(msg);
  if (msg.payload.size() > bound_.line_bytes) {
    cut = ShownHead(std::string_view(msg.payload.data(), msg.payload.size()), bound_.line_bytes);
    shorter.payload = spdlog::string_view_t(cut.data(), cut.size());
    line = &shorter;
  }
  for (int attempt = 1;; ++attempt) {
    try {
      // Another process (or a person) may have turned the file over or
      // removed it: write on into the file the path names now, not a renamed
      // copy. Lines of the other writers count too: spdlog's own count holds
      // only this process's.
      off_t size = 0;
      if (!file_ || !StillOurs(&size))
        OpenFile(false);
      else if (static_cast<size_t>(size) >= bound_.file_bytes)
        OpenFile(true);
      file_->log(*line);
      file_->flush();
      return;
    } catch (...) {
      // A failed turn-over or write (full disk) leaves spdlog's sink in a
      // state of its own: the file is opened afresh.
      file_.reset();
      fd_ = -1;
      if (attempt == kOpenAttempts)
        throw;
    }
  }
}

void RotatingLogSink::flush_() {
  if (file_)
    file_->flush();
}

void RotatingLogSink::set_pattern_(const std::string& pattern) {
  set_formatter_(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void RotatingLogSink::set_formatter_(std::unique_ptr<spdlog::formatter> formatter) {
  formatter_ = std::move(formatter);
  if (file_)
    file_->set_formatter(formatter_->clone());
}

std::unique_ptr<RotatingLogFile> RotatingLogFile::Open(const std::string& path,
                                                       const LogFileBound& bound,
                                                       const std::string& eol) {
  std::shared_ptr<RotatingLogSink> sink = RotatingLogSink::Open(path, bound);
  if (!sink)
    return nullptr;
  sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, eol));
  return std::unique_ptr<RotatingLogFile>(new RotatingLogFile(std::move(sink)));
}

RotatingLogFile::RotatingLogFile(std::shared_ptr<RotatingLogSink> sink) : sink_(std::move(sink)) {}

bool RotatingLogFile::WriteLine(const std::string& text) {
  try {
    sink_->log(spdlog::details::log_msg(spdlog::string_view_t(), spdlog::level::info,
                                        spdlog::string_view_t(text.data(), text.size())));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace base
}  // namespace platform
