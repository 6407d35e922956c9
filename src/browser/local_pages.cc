/*
 * Keeps a copy of the shipped pages and extensions under the data folder in step with the program
 * folder, and builds the file URLs for local pages. Each check reads a version text from both
 * sides and starts a copy when they differ or the copied one cannot be read. A full copy goes
 * through CopyBackupFile, which empties each target, lets CopyDir fill it and report progress, and
 * writes default_version.json last, so that a matching version stands for a finished copy. The
 * index check replaces only two files. Failures come back as a code and a reason and are logged
 * here.
 */
#include "src/browser/local_pages.h"

#include <errno.h>

#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/base/form_encode.h"
#include "platform/base/json.h"
#include "platform/os/mount_point.h"
#include "src/browser/util_win.h"
#include "src/logging/logging.h"

namespace Corvane {

namespace fs = std::filesystem;

namespace {

// Stands for a shipped version file that is missing or cannot be parsed, and for a shipped index
// file that does not exist; failed copies report the value of their std::error_code instead.
constexpr int kMissingShippedFile = 1015;
// Slept on the calling thread after each deletion in CopyBackupFile, so a run that replaces both
// folders waits 1000 ms in addition to the copying.
constexpr int64_t kAfterDeleteWaitMs = 500;

// False for a missing file; a file-system error is logged with |log_prefix|.
bool FileExists(const std::string& path, const char* log_prefix) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  // A path that does not exist is an ordinary answer and stays out of the log; what is logged is,
  // for example, a folder that may not be searched.
  if (error && error != std::errc::no_such_file_or_directory) {
    LOG(ERROR) << log_prefix << path << ", error_code = " << error.value()
               << ", msg = " << error.message();
    return false;
  }
  return exists;
}

// Leaves |version| untouched on every false return. An empty text under |key| is still a text and
// counts as read.
bool ReadVersionText(const std::string& path, const char* key, std::string* version) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json::Value root;
  // The parse comes first because a member can only be looked up in an object. An absent key reads
  // as a JSON null, which fails isString like a number would.
  if (!platform::base::ParseJsonObject(text, &root) || !root[key].isString())
    return false;
  *version = root[key].asString();
  return true;
}

}  // namespace

std::string LocalFileUrl(const std::string& path) {
  std::error_code error;
  std::string absolute = fs::absolute(path, error).string();
  // Making the path absolute needs the working folder; if that cannot be read, the path is used as
  // given.
  if (error)
    absolute = path;
  return "file://" + platform::base::FormEncode(absolute, "-._~/:");
}

void DeleteFileOrDir(const std::string& path) {
  std::error_code error;
  // Looks at the link itself and not at its target, so a symbolic link to a folder takes the
  // fs::remove branch and the folder it points to stays.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status))
    return;
  if (!fs::is_directory(status)) {
    fs::remove(path, error);
  } else {
    const fs::path parent = fs::path(path).parent_path();
    fs::path moved = parent / ("." + RandomString());
    // On POSIX a rename may replace an empty folder, so a name that is taken is drawn again. An
    // error in the test reads as "does not exist" and ends the loop.
    while (fs::exists(moved, error))
      moved = parent / ("." + RandomString());
    // After this |path| is free for a new copy, however long the removal takes. If the removal
    // then fails, the remains stay under the dotted name; if the rename fails, the folder stays
    // where it was.
    fs::rename(path, moved, error);
    if (!error)
      fs::remove_all(moved, error);
  }
  if (error) {
    LOG(ERROR) << "[RootWindowWin::DeleteFileOrDir] DeleteFileOrDir failed, error_code = "
               << error.value() << ", reason = DeleteFileOrDir failed, file_path=" << path
               << ", msg=" << error.message();
  }
}

int64_t GetFileNumOfDir(const std::string& folder) {
  std::error_code error;
  const bool exists = fs::is_directory(folder, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    LOG(ERROR) << "[RootWindowWin::GetFileNumOfDir] GetFileNumOfDir failed, dir = " << folder
               << " , error_code = " << error.value() << ", msg = " << error.message();
    return 0;
  }
  if (!exists)
    return 0;
  int64_t count = 0;
  // An error while opening or stepping ends the walk, and the files counted so far are returned.
  // CopyBackupFile uses the number only as the total for its percentage.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // Kept apart from |error|, which ends the walk: an entry whose type cannot be read is logged,
    // counted as a file, and the walk goes on.
    std::error_code type_error;
    const bool directory = it->is_directory(type_error);
    if (type_error) {
      LOG(ERROR) << "[RootWindowWin::GetFileNumOfDir] GetFileNumOfDirfailed, dir = " << folder
                 << ", error_code = " << type_error.value() << ", msg = " << type_error.message();
    }
    if (!directory)
      ++count;
  }
  return count;
}

// |clock| is kept as a plain pointer and not owned, so it must outlive this object. |tn| is the
// last component of both copy folders, which gives each value its own copy.
LocalPages::LocalPages(std::string program_folder,
                       std::string data_folder,
                       std::string tn,
                       ProgressSink progress,
                       platform::base::Clock* clock)
    : program_folder_(std::move(program_folder)),
      data_folder_(std::move(data_folder)),
      tn_(std::move(tn)),
      progress_(std::move(progress)),
      clock_(clock) {}

bool LocalPages::GetDefaultVersion(bool from_copy, std::string* version) const {
  const std::string path = (from_copy ? CopiedPages() : ShippedPages()) + "/default_version.json";
  if (!FileExists(path,
                  "[RootWindowWin::GetDefaultVersion] GetDefaultVersion failed, "
                  "default_version_file_path = "))
    return false;
  return ReadVersionText(path, "default_version", version);
}

bool LocalPages::GetIndexFileVersion(bool from_copy, std::string* version) const {
  const std::string folder = from_copy ? CopiedPages() : ShippedPages();
  // A copied version file without its index.html would make the copy look current, so the copy
  // needs both. For the shipped side CopyIndexFile tests index.html and reports it with its own
  // reason.
  if (from_copy && !FileExists(folder + "/index.html",
                               "[RootWindowWin::GetIndexFileVersion] GetIndexFileVersionfailed, "
                               "index_version_file_path = "))
    return false;
  const std::string path = folder + "/index_version.json";
  if (!FileExists(path,
                  "[RootWindowWin::GetIndexFileVersion] GetIndexFileVersionfailed, "
                  "index_version_file_path = "))
    return false;
  return ReadVersionText(path, "version", version);
}

// Tests for a difference, not for an order, so a shipped version lower than the copied one also
// asks for a copy. An unreadable shipped version gives true here, while CheckDefaultVersion fails
// with 1015 in that case.
bool LocalPages::NeedCopyLocalPages() const {
  std::string shipped;
  std::string copied;
  return !GetDefaultVersion(false, &shipped) || !GetDefaultVersion(true, &copied) ||
         CompareVersion(shipped, copied) != 0;
}

bool LocalPages::CheckDefaultVersion(int* error_code, std::string* reason) {
  std::string shipped;
  if (!GetDefaultVersion(false, &shipped)) {
    *error_code = kMissingShippedFile;
    *reason = "App default_version file does not exist Or version is null";
    LOG(ERROR) << "[StartupLoader::CheckDefaultVersion] CheckDefaultVersion failed, reason: "
               << *reason;
    return false;
  }
  std::string copied;
  // On a first start there is no copied version; the left side is then true and CompareVersion is
  // not called with a text that was never read.
  if (!GetDefaultVersion(true, &copied) || CompareVersion(shipped, copied) != 0)
    return CopyBackupFile(error_code, reason);
  LOG(INFO) << "[StartupLoader::CheckDefaultVersion] Don't need to update, default_version = "
            << shipped << ", cache_version = " << copied;
  return true;
}

// Works like CheckDefaultVersion but on index_version.json, and replaces only index.html and its
// version file; the other copied pages stay as they are.
bool LocalPages::CheckIndexFileVersion(int* error_code, std::string* reason) {
  std::string shipped;
  if (!GetIndexFileVersion(false, &shipped)) {
    *error_code = kMissingShippedFile;
    *reason = "App index_version file does not exist Or version is null";
    LOG(ERROR) << "[StartupLoader::CheckIndexFileVersion] CheckIndexFileVersion failed, reason: "
               << *reason;
    return false;
  }
  std::string copied;
  if (!GetIndexFileVersion(true, &copied) || CompareVersion(shipped, copied) != 0)
    return CopyIndexFile(error_code, reason);
  LOG(INFO) << "[StartupLoader::CheckIndexFileVersion] Don't need to update, default_version = "
            << shipped << ", cache_version = " << copied;
  return true;
}

bool LocalPages::CopyBackupFile(int* error_code, std::string* reason) {
  // Forgets the last value of an earlier run; otherwise a new run starting with the same
  // percentage would not report it.
  sent_progress_ = -1;
  // The total includes default_version.json, which CopyDir skips. With 8 page files, that one
  // among them, and 4 extension files the total is 12, CopyDir copies 11, and the last value sent
  // is 11 * 100 / 12 = 91.
  const int64_t total = GetFileNumOfDir(ShippedPages()) + GetFileNumOfDir(ShippedExtensions());
  int64_t done = 0;
  const std::string copied_version = CopiedPages() + "/default_version.json";
  struct Step {
    std::string from;
    std::string to;
    const char* test_failed_log;
  } const kSteps[] = {
      {ShippedExtensions(), CopiedExtensions(),
       "[RootWindowWin::CopyBackupFile] CopyBackupFile failed, ext_default_file = "},
      {ShippedPages(), CopiedPages(),
       "[RootWindowWin::CopyBackupFile] CopyBackupFile failed, page_default_file = "},
  };
  for (const Step& step : kSteps) {
    std::error_code error;
    const bool exists = fs::exists(step.from, error);
    if (error) {
      LOG(ERROR) << step.test_failed_log << step.from
                 << (step.from == ShippedExtensions() ? ", verror_code = " : ", error_code = ")
                 << error.value() << ", msg = " << error.message();
      *error_code = 0;
      reason->clear();
      return false;
    }
    // A shipped folder that does not exist is skipped and its old copy stays. If it is the pages
    // folder, copying the version file below fails, so the run still returns false.
    if (!exists)
      continue;
    // CopyDir only adds and overwrites; without this, files that are no longer shipped would stay
    // in the copy.
    DeleteFileOrDir(step.to);
    clock_->SleepMs(kAfterDeleteWaitMs);
    // |done| carries the count from the extensions into the pages, so the percentage keeps rising
    // over both folders instead of starting again.
    if (!CopyDir(step.from, step.to, total, &done, error_code, reason)) {
      // Without its version file the copy counts as outdated: the next start copies again.
      DeleteFileOrDir(copied_version);
      return false;
    }
  }
  // Written last, so a copy that stopped half way never carries the version.
  std::error_code error;
  // CopyDir makes a folder only for a file it copies, so this one may still be absent. An error
  // here is replaced by the result of the copy below, which fails as well without the folder.
  fs::create_directories(CopiedPages(), error);
  // Without an overwrite option this fails when the target exists; the old version file went with
  // its folder in the pages step above.
  fs::copy_file(ShippedPages() + "/default_version.json", copied_version, error);
  if (error) {
    *error_code = error.value();
    *reason = "Copy default_version.json failed, msg: " + error.message();
    LOG(ERROR) << "[StartupLoader::CopyBackupFile] CopyBackupFile failed, error_code = "
               << *error_code << ", reason = " << *reason;
    return false;
  }
  return true;
}

// Copies the files below |from| to the same places below |to|. |done| grows only when the whole
// walk has succeeded; until then the files of this call are held in |count|.
bool LocalPages::CopyDir(const std::string& from,
                         const std::string& to,
                         int64_t total,
                         int64_t* done,
                         int* error_code,
                         std::string* reason) {
  int64_t count = 0;
  std::error_code error;
  std::string file;
  fs::path made_folder;
  for (fs::recursive_directory_iterator it(from, error), end; !error && it != end;
       it.increment(error)) {
    file = it->path().string();
    if (it->is_directory(error) || error)
      continue;
    // Left for CopyBackupFile to write at the end. The name is looked for in the whole path, not
    // only in its last component.
    if (file.find("default_version.json") != std::string::npos)
      continue;
    // The walk builds each entry's path by appending to |from|, so what
    // follows it is the entry's place below |to|; fs::relative would resolve
    // both paths on disk, component by component, for every file.
    size_t start = from.size();
    // With |from| "/opt/app/localpages" and the entry "/opt/app/localpages/js/a.js", start moves
    // from 19 to 20 and leaves "js/a.js". With the slash kept, the rest would be an absolute path
    // and operator/ would drop |to|.
    while (start < file.size() && file[start] == '/')
      ++start;
    const fs::path destination = fs::path(to) / file.substr(start);
    // A folder is made once for the files that follow one another in it.
    if (destination.parent_path() != made_folder) {
      // Folders come into being only through their files, so an empty shipped folder has no
      // counterpart in the copy.
      fs::create_directories(destination.parent_path(), error);
      if (error)
        break;
      made_folder = destination.parent_path();
    }
    fs::copy_file(it->path(), destination, fs::copy_options::overwrite_existing, error);
    if (error)
      break;
    ++count;
    // With a total of 200, 50 files done before and 30 in this call, this gives 40. A total of 0
    // gives 0 rather than a division by zero.
    int progress = total > 0 ? static_cast<int>((*done + count) * 100 / total) : 0;
    // Held at 99 because the version file is still to be written at this point; it also hides a
    // total that was counted too low.
    SendProgress(progress >= 100 ? 99 : progress);
  }
  // Also reached when the walk itself fails: |file| is then the last entry visited, or empty if
  // |from| could not be opened.
  if (error) {
    *error_code = error.value();
    *reason =
        "Copy file failed, src_file=" + file + ", dest_dir=" + to + ", msg=" + error.message();
    LOG(ERROR) << "[StartupLoader::CopyDir] CopyDir failed, error_code = " << *error_code
               << ", reason = " << *reason;
    return false;
  }
  *done += count;
  return true;
}

bool LocalPages::CopyIndexFile(int* error_code, std::string* reason) {
  struct File {
    const char* name;
    const char* missing_reason;
  } const kFiles[] = {{"index.html", "App index_html file does not exist"},
                      {"index_version.json", "App index_version file does not exist"}};
  // The order matters: index.html goes first and the version second. A stop between the two leaves
  // the old version or none, and a stop before index.html is written leaves no page, so the next
  // check copies again either way.
  for (const File& file : kFiles) {
    const std::string shipped = ShippedPages() + "/" + file.name;
    std::error_code error;
    if (!fs::exists(shipped, error)) {
      *error_code = kMissingShippedFile;
      *reason = file.missing_reason;
      LOG(ERROR) << "[StartupLoader::CopyIndexFile] CopyIndexFile failed, file does not exists = "
                 << shipped;
      return false;
    }
    const std::string copied = CopiedPages() + "/" + file.name;
    DeleteFileOrDir(copied);
    fs::create_directories(CopiedPages(), error);
    if (!error)
      fs::copy_file(shipped, copied, fs::copy_options::overwrite_existing, error);
    if (error) {
      *error_code = error.value();
      *reason = std::string("Copy ") + file.name + " failed, msg: " + error.message();
      LOG(ERROR) << "[StartupLoader::CopyIndexFile] CopyIndexFile failed, error_code = "
                 << *error_code << ", reason = " << *reason;
      return false;
    }
  }
  return true;
}

void LocalPages::SendProgress(int progress) {
  if (!progress_ || progress == sent_progress_)
    return;
  // Set before the call, so the sink already finds the new value in place. With 1000 files, the
  // counts 10 to 19 all give 1 and only the first of them is sent.
  sent_progress_ = progress;
  progress_(progress);
}

std::string ErrorPageUrl(const std::string& program_folder,
                         int error_code,
                         const std::string& data_folder) {
  const std::string page = program_folder + "/resources/error.html";
  std::error_code error;
  // A folder of that name does not count as the page. Errors other than a missing file are logged
  // and then end like a missing file, in an empty URL.
  const bool exists = fs::is_regular_file(page, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    LOG(ERROR) << "[RootWindowWin::CreateMainPageInner] CreateMainPageInner failed, error_page = "
               << page << ", error_code = " << error.value() << ", msg = " << error.message();
  }
  if (!exists)
    return std::string();
  std::string url = LocalFileUrl(page) + "?error_code=" + std::to_string(error_code);
  // A full disk names the file system that is full (a drive letter elsewhere).
  if (error_code == ENOSPC) {
    // The kept characters leave out "/" and ":", unlike those of LocalFileUrl, because the mount
    // point is a value inside the query and not part of the path.
    url += "&error_detail=" +
           platform::base::FormEncode(platform::os::MountPointOfPath(data_folder), "-._~");
  }
  return url;
}

}  // namespace Corvane
