// The names of the temporary copies the updater stages beside the files it
// installs, written down and flushed in the updater's own data folder before
// each copy exists. A killed install leaves copies behind; the next start
// removes exactly the ones the record names, on any file system, and a
// user's file of a like name is never touched.
#ifndef PC_UPDATE_EXE_RUNNER_STAGED_FILE_RECORD_H_
#define PC_UPDATE_EXE_RUNNER_STAGED_FILE_RECORD_H_

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace runner {

// The record's file name, beside the updater's update.json in its private
// folder of the product.
constexpr char kStagedFileRecordName[] = "staged_names";

// What a folder the updater removes is renamed to first:
// "<folder>.deleting.XXXXXX", recorded as a staged name. The next start
// removes a recorded folder of that shape with all it holds.
constexpr char kDeletingInfix[] = ".deleting.";

// A record larger than this is none of the updater's and is not read: what it
// holds when written as this file does (the few copies outstanding beside a
// batch's, and at most 64 names of gone ones of at most PATH_MAX, 4096,
// bytes each) stays well under it.
constexpr off_t kMaxStagedRecordBytes = 1 << 20;
// The names a batch of copies may keep outstanding at once: a quarter of what
// a start reads, which leaves the rest for the gone names and the root
// files' copies.
constexpr size_t kMaxBatchNameBytes = kMaxStagedRecordBytes / 4;

// The record of this process's staged copies: the one a test set, else
// kStagedFileRecordName beside the application's update.json; "" when
// neither is known, and staging is then refused.
std::string StagedFileRecordPath();
// Sets the record a test uses instead ("" returns to the application's).
void SetStagedFileRecordForTesting(const std::string& path);

// Adds |staged| (an absolute path) to the record and flushes it, so the name
// is on the disk before a file of that name may be. 0 or an errno value.
int RecordStagedName(const std::string& staged);
// The same for all of |staged| at once, with one flush.
int RecordStagedNames(const std::vector<std::string>& staged);

// |staged| is gone: renamed into place, removed, or never made. With |flush|
// the name leaves the record on the disk at once (a name the updater could
// not create is another's file and must never be removed); otherwise it may
// stay there until the record is next rewritten, which is harmless as no
// file of that name is left.
void ForgetStagedName(const std::string& staged, bool flush);
// The same for all of |staged| at once: one rewrite of the record at most.
void ForgetStagedNames(const std::vector<std::string>& staged, bool flush);

// Removes every regular file of this user that the record |path| names, and
// every folder of this user of the deleting shape with all it holds, then
// the record itself. Called at a start, when no install of this product runs.
// Answers the paths removed; |note| gets a line for the log when the record
// could not be used.
std::vector<std::string> RemoveRecordedStagedFiles(const std::string& path, std::string* note);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_STAGED_FILE_RECORD_H_
