#ifndef PLATFORM_BASE_WHOLE_FILE_H_
#define PLATFORM_BASE_WHOLE_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace base {

// Reads the whole file at `path` as bytes into `*contents`. False (and `*contents` empty) when
// it cannot be opened or a read fails.
bool ReadWholeFile(const std::string& path, std::string* contents);

// Reads exactly |length| bytes at |offset| of the open file |fd| into |out|,
// going on after short reads and interruptions. False when the file ends
// first or a read fails.
bool ReadAllAt(int fd, uint64_t offset, size_t length, void* out);

// Writes all |size| bytes of |data| to the open file |fd|, going on after short writes and
// interruptions. False when a write fails (a full disk).
bool WriteAll(int fd, const void* data, size_t size);

// What bytes must be before they take a file's name.
struct WholeFileCheck {
  // Status of the HTTP answer that carried them: anything outside 200-299 is no content, body
  // or no body. 0: the bytes come from no answer.
  long status = 0;
  // The length the answer announced; -1 when it announced none.
  int64_t length = -1;
  // The expected MD5 as hexadecimal text of either case; empty when none is known.
  std::string md5;
  // False for a file that need only outlive a kill of the process, not of the machine, and is
  // rewritten many times a second (a playing position): the bytes are handed to the kernel but
  // not waited for on the disk.
  bool sync = true;
};

// Results of the writer; 0 is success.
enum WholeFileResult {
  kWholeFileOk = 0,
  kWholeFileOpenFailed = 1,      // no temporary file could be made beside the target
  kWholeFileBusy = 2,            // another writer holds the same fixed temporary name
  kWholeFileWriteFailed = 3,     // a write, flush or close failed (a full disk)
  kWholeFileBadStatus = 4,       // the answer's status is no success
  kWholeFileWrongLength = 5,     // fewer or more bytes than the answer announced
  kWholeFileWrongDigest = 6,     // the bytes' MD5 is not the expected one
  kWholeFileRenameFailed = 7,    // the checked file could not take the target's name
  kWholeFileNotOpen = 8,         // Commit without a successful Open
};

bool IsSuccessStatus(long status);

// The longest name one folder entry may have (NAME_MAX of every file system the client writes to):
// a temporary name made from a target's name is cut to fit it.
constexpr size_t kMaxFileNameBytes = 255;

// True for a name the writer gives its temporary files ("<name>.~XXXXXX.part", the name cut to
// fit): what a killed writer leaves, never a whole file. A listing shows no such name. The '~'
// keeps them apart from names pages and users give: "notes.backup.part" is no temporary name.
bool IsWholeFileTemporaryName(const std::string& name);

// Removes the temporary files that killed writers left in |folder| (and, with |below|, in every
// folder under it): regular files with a temporary name that no living writer holds. An owner
// calls it at its start for the folders it writes; a process's first writer in a folder does it
// for the folder its temporary file goes to. The number of files removed.
int RemoveWholeFileLeftovers(const std::string& folder, bool below = false);

// For a caller that writes a file by its temporary name itself and gives it its name with
// MoveWithoutReplacing: makes an empty file (with |mode|) under a writer's temporary name for
// |path| (into |*temporary|), locked as a writer's is, so that no sweep takes it while the
// returned descriptor (read-only; the caller closes it once the file has its name or is removed)
// is open. -1 when no file could be made.
int MakeLockedTemporaryFile(const std::string& path, std::string* temporary, mode_t mode = 0644);

// The temporary path of a writer of |path| with a fixed suffix: path + suffix while that fits one
// name, else the name cut, with a digest of the whole name so that targets sharing a long
// beginning keep apart: "<cut name>.<16 hex digits><suffix>".
std::string FixedTemporaryPath(const std::string& path, const std::string& fixed_suffix);

// The one way the client writes a file that it, or a later run, takes as whole: the bytes go
// to a temporary name beside the target, and only Commit, once status, length and digest hold
// and the bytes are flushed to the disk, renames them over the target. Until then the copy the
// target holds stays as it was; any failure, and a writer destroyed uncommitted, removes the
// temporary file. A process killed midway leaves at most the temporary file, never a cut
// target. Not thread-safe: one owner writes and commits.
class WholeFileWriter {
 public:
  // With an empty |fixed_suffix| the temporary name is new for each writer
  // ("<path>.XXXXXX.part"), so writers of one target never share a file. With a suffix it is
  // path + suffix, held under an exclusive lock while open: a second writer of the same target,
  // in this process or another, is refused with kWholeFileBusy, and the name a killed process
  // left behind is taken over.
  //
  // A temporary name always fits one folder entry, whatever the target's length (see
  // FixedTemporaryPath); a folder found at a fixed temporary name is left alone and the writer
  // takes a new temporary name of its own instead.
  explicit WholeFileWriter(std::string path, std::string fixed_suffix = std::string());
  ~WholeFileWriter();

  // Before Open: the temporary file goes to |folder| instead of beside the target, for a caller
  // that replaces the target's folder (an unpack) between Verify and Commit. The folder must be
  // on the target's file system. Empty: beside the target.
  void SetTemporaryFolder(std::string folder) { temporary_folder_ = std::move(folder); }
  // Before Open: the permission bits of the file made (0644 unless set).
  void SetMode(mode_t mode) { mode_ = mode; }
  WholeFileWriter(const WholeFileWriter&) = delete;
  WholeFileWriter& operator=(const WholeFileWriter&) = delete;

  // Makes the temporary file (not its folder), empty, mode 0644. A WholeFileResult; a target
  // that is there but no regular file (a device, a link, a folder) is refused as
  // kWholeFileOpenFailed.
  int Open();
  // Appends |size| bytes. After a failure every later write fails too, and Commit reports it.
  bool Write(const void* data, size_t size);
  int64_t written() const { return written_; }
  const std::string& path() const { return path_; }
  const std::string& temporary_path() const { return temporary_; }

  // Checks |check| and syncs the file, which stays open under its temporary name, so that a
  // caller can look into it (unpack it) before it takes the name. A WholeFileResult; on a
  // failure the temporary file is gone and the target untouched.
  int Verify(const WholeFileCheck& check);
  // Verify, then closes the file (a failing close is a failed write) and only then renames it
  // over the target. A WholeFileResult; on any failure the temporary file is gone and the target
  // untouched.
  int Commit(const WholeFileCheck& check);
  // The errno of the call that failed last (0 when none did, or the failure was a check).
  int error_number() const { return error_number_; }
  // Closes and removes the temporary file; the target is untouched.
  void Abandon();

  // Runs |hook| in a fixed name's open, after the file is opened and before it is locked: the
  // moment another writer may finish with the same name.
  static void SetBeforeLockHookForTesting(void (*hook)(void*), void* data);

  // The moments of one write, for tests that stop a process at each of them.
  enum Step {
    kStepOpened,   // the temporary file is made and locked
    kStepWritten,  // after each Write
    kStepSynced,   // the bytes are checked and on the disk
    kStepClosed,   // the file is closed, not yet renamed
    kStepRenamed,  // the file has the target's name
  };
  static void SetStepHookForTesting(void (*hook)(Step, void*), void* data);

 private:
  int OpenFixed();
  int OpenUnique();
  // Locks the freshly made |fd| at |temporary| and makes it this writer's; false when another
  // writer (or a sweep of leftovers) got to the name first.
  bool Adopt(int fd, const std::string& temporary);
  void Fail(int error) { error_number_ = error; }

  std::string path_;
  std::string suffix_;
  std::string temporary_folder_;
  mode_t mode_ = 0644;
  std::string temporary_;
  int fd_ = -1;
  // A second descriptor of the same open file: it holds the lock from Open until the rename is
  // done, after the writing one has been closed and its close checked.
  int lock_fd_ = -1;
  int error_number_ = 0;
  bool write_failed_ = false;
  int64_t written_ = 0;
};

// Writes |contents| as the whole file at |path| through a WholeFileWriter, with |mode| for a
// file made anew. A WholeFileResult; |error_number|, when given, gets the failing call's errno.
int WriteWholeFile(const std::string& path,
                   const std::string& contents,
                   mode_t mode = 0644,
                   int* error_number = nullptr);

// Gives the file at |from| the name |to| only when nothing stands at |to|: a user's file is never
// moved over another. 0, or an errno value (EEXIST when |to| is taken). Where the file system
// has no such rename, a second name is made (which refuses a taken name too) and the first
// removed.
int MoveWithoutReplacing(const std::string& from, const std::string& to);

// Moves the finished folder |fresh| to |target| (a folder or nothing), keeping the folder that
// was there until the new one stands in its place; on failure the old folder is back at
// |target| and |fresh| is left for the caller to remove. A WholeFileResult.
int ReplaceFolder(const std::string& fresh, const std::string& target);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_WHOLE_FILE_H_
