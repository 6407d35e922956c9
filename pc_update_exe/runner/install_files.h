// The file-level rules of an install: the modes installed files get, the
// copy that checks a file's MD5 on the very bytes it installs, which files
// are programs that must be able to run, the private folders a package may be
// kept in, and the temporary copies staged beside the files they replace.
#ifndef PC_UPDATE_EXE_RUNNER_INSTALL_FILES_H_
#define PC_UPDATE_EXE_RUNNER_INSTALL_FILES_H_

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace runner {

// The mode an installed file gets from the mode it came with: its permission
// bits without set-user-id, set-group-id, sticky and any write access for the
// group or others.
mode_t InstalledMode(mode_t mode);

// Results of CopyCheckedFile besides 0 (done) and errno values.
constexpr int kCopyMd5Mismatch = -1;

// Creates a new temporary file "<target>.XXXXXX" (six letters or digits)
// beside |target|, its name in the staged-file record first, so that the
// next start removes it when this run is killed. Answers its descriptor,
// |staged| getting its path, or -errno.
int CreateStagedFile(const std::string& target, std::string* staged);

// Renames the staged file |staged| over |target|. 0 or an errno value; on
// failure |staged| is left for the caller.
int PutStagedFile(const std::string& staged, const std::string& target);

// Removes the staged file |staged|, which leaves the record; a file that
// cannot be removed stays in the record, for the next start.
void DiscardStagedFile(const std::string& staged);

// Renames |from| to |to| only when nothing has that name (on a file system
// without such a rename: a second name that must be new, then the first one
// goes; a folder is renamed once the name is seen free). 0 or an errno value
// (EEXIST when |to| is taken).
int RenameNoReplace(const std::string& from, const std::string& to);

// Moves |path| (a file or a folder) to a name that was free,
// "<path><infix>XXXXXX" with six letters or digits, never over another
// entry; |moved| gets it. 0 or an errno value. With |record| the new name is
// in the staged-file record, flushed, before it exists, so that the next
// start removes what is left there; the caller forgets it once it is gone.
int MoveAsideUnderFreshName(const std::string& path,
                            const std::string& infix,
                            bool record,
                            std::string* moved);

// Copies |source| to a new staged file beside |target|, checked, with its
// mode as CopyCheckedFile says and flushed to the disk, and leaves it there:
// |staged| gets its path on success. 0, kCopyMd5Mismatch or an errno value; nothing
// is left on failure.
int StageCheckedCopy(const std::string& source,
                     const std::string& target,
                     const std::string& expected_md5,
                     mode_t mode,
                     std::string* md5,
                     std::string* staged);

// Writes |contents| to a new staged file beside |target| with
// |mode|, synced to the disk; |staged| gets its path. 0 or an errno value;
// nothing is left on failure.
int StageContents(const std::string& contents,
                  const std::string& target,
                  mode_t mode,
                  std::string* staged);

// Copies |source| to |destination| through a new staged file beside it that
// is flushed and renamed over |destination| at the end. The source is opened once
// (never through a link) and the MD5 is computed over exactly the bytes that
// are written; when |expected_md5| is not empty and differs, nothing is
// installed and kCopyMd5Mismatch is answered. The copy gets |mode| when it is
// not 0, else InstalledMode of the source's mode. |md5| (may be null) gets
// the digest of the bytes read. 0, kCopyMd5Mismatch or an errno value.
int CopyCheckedFile(const std::string& source,
                    const std::string& destination,
                    const std::string& expected_md5,
                    mode_t mode,
                    std::string* md5);

// Checked copies that go in together, for the many files of a version
// folder. Their names are recorded a batch at a time with one flush (each
// still on the disk before its file may be), each copy is written and
// closed as it comes, one flush of the folder's file system (syncfs) then
// takes all their bytes to the disk, and only then are they renamed over
// their targets, in the order they came. So every staged byte is on the disk
// before it takes its name, as when each copy is flushed on its own, for a
// few flushes instead of two per file. A copy on another file system than
// the folder's is flushed on its own. The names a batch keeps outstanding in
// the record are bounded by kMaxBatchNameBytes: past it, the copies made so
// far go in first. Until they go in the copies are staged files of the
// record, which a start removes after a kill.
class StagedCopyBatch {
 public:
  // |folder|: where the copies go, opened now, before any copy is written,
  // so that the flush reports every write the disk failed from here on.
  explicit StagedCopyBatch(const std::string& folder);
  // Removes the copies that did not go in.
  ~StagedCopyBatch();
  StagedCopyBatch(const StagedCopyBatch&) = delete;
  StagedCopyBatch& operator=(const StagedCopyBatch&) = delete;

  // The targets the batch is going to be asked for, in that order: their
  // names are recorded ahead, many with one flush. A target not planned is
  // named on its own.
  void Plan(std::vector<std::string> targets);
  // As CopyCheckedFile, but the copy goes in with the next Commit. 0,
  // kCopyMd5Mismatch or an errno value (also of a Commit made here).
  int Copy(const std::string& source,
           const std::string& target,
           const std::string& expected_md5,
           mode_t mode,
           std::string* md5);
  // As CreateStagedFile, for another program to write the file that Add
  // then takes.
  int CreateStaged(const std::string& target, std::string* staged);
  // Takes the staged file |staged| that another program wrote, with |mode|,
  // to go in over |target| with the copies. 0 or an errno value; |staged| is
  // removed on failure.
  int Add(const std::string& staged, const std::string& target, mode_t mode);
  // Flushes and renames every copy into place. 0 or an errno value; on a
  // failure the copies not yet in place are removed.
  int Commit();
  // Removes every copy not yet in place.
  void Discard();

 private:
  struct Entry {
    std::string staged;
    std::string target;
  };
  // A recorded name of no file yet, for the planned target at |plan_index|.
  struct Reserved {
    size_t plan_index;
    std::string staged;
  };
  const dev_t* BatchDevice() const;
  bool HasName(const std::string& target) const;
  // Records a name for |target| and, when it is planned, for the targets
  // planned after it. 0 or an errno value.
  int Reserve(const std::string& target);
  // Makes the staged file of |target| under its recorded name.
  int CreateFile(const std::string& target, std::string* staged);

  int folder_fd_ = -1;
  dev_t device_ = 0;
  std::vector<Entry> entries_;
  std::map<std::string, std::deque<Reserved>> reserved_;
  std::vector<std::string> plan_;
  // The first planned target without a recorded name; one past the last
  // planned target whose name was used.
  size_t cursor_ = 0;
  size_t used_ = 0;
  size_t name_bytes_ = 0;
};

// Whether |path| is an ELF program (an executable, also a position-
// independent one with a program interpreter), not a shared library or data.
bool IsProgramFile(const std::string& path);

// Whether |path| is a regular file that its owner may run.
bool IsRunnableFile(const std::string& path);

// Whether |path| is a folder (not a link) of the updater's user that no one
// else may write to: no write access for others, and for the group only when
// it is the user's own group. |why| (may be null) gets the reason otherwise.
bool IsPrivateFolder(const std::string& path, std::string* why);

// Whether only the updater's user (or the system's administrator) may
// rename or remove the entries of the folder |path|: it is owned by the user
// or by root, and no one else may write to it unless it is sticky. The owner
// of a folder may always rename what it holds, sticky or not. |why| (may be
// null) gets the reason otherwise.
bool IsGuardedParentFolder(const std::string& path, std::string* why);

// Whether |folder| may hold a package of this user's run: only its user (or
// the administrator) may rename it away, and it and the package_dir and
// unzip_dir it holds are private folders of the user. |why| (may be null)
// gets the reason otherwise.
bool IsOwnPackageFolder(const std::string& folder, std::string* why);

// The owner IsPrivateFolder and IsGuardedParentFolder read for a path; a test answers another user
// for a folder it made, as if someone else had made it (null restores the
// file system's answer).
using FolderOwnerReader = std::function<uid_t(const std::string& path, uid_t real_owner)>;
void SetFolderOwnerReaderForTesting(FolderOwnerReader reader);

// A point of the client swap, of the root-file switch and of each staged
// copy where a test build may stop the updater; the real program has no
// hook. Called with the step's name; a staged copy's steps are
// "copy-recorded ", "copy-created " and (flushed on its own) "copy-flushed "
// followed by the file name of its target; a batch's is "batch-flushed"
// (before its renames); a rewrite of the staged-file record's are
// "record-rewrite-opened", "record-rewrite-written" and
// "record-rewrite-renamed"; a folder's removal's is "delete-moved" (under
// its new name, before anything of it is removed); the post-install stage's
// are "post-install" (its start), "config-staged" and "config-applied"
// (config.ini names the new version; nothing has been handed over yet).
using InstallStepHook = std::function<void(const char* step)>;
void SetInstallStepHook(InstallStepHook hook);
void RunInstallStepHook(const char* step);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_INSTALL_FILES_H_
