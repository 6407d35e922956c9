// The swap's own record of the client's second name "<client>.old": the name
// and the very file it is to name are written and flushed in the user's data
// folder of the product before that name exists, and the record goes when
// the swap is undone. A start of the updater puts back only a
// "<client>.old" the record names; a user's own file of that name is never
// touched.
#ifndef PC_UPDATE_EXE_RUNNER_SWAPPED_CLIENT_RECORD_H_
#define PC_UPDATE_EXE_RUNNER_SWAPPED_CLIENT_RECORD_H_

#include <sys/types.h>

#include <string>

namespace runner {

constexpr char kSwappedClientRecordName[] = "swapped_client";

// "<data>/tmp/<tn>/swapped_client" in the user's default data folder of the
// product, never one a --path names: a client start that the stand-in takes
// over carries no --path and must still find it. "" for an invalid |tn| or
// when the user has no data folder.
std::string SwappedClientRecordPath(const std::string& tn);

// Writes that |old_path| is about to name the file (|device|, |inode|) to
// |record| (its folder made private if missing) and flushes it. 0 or an errno
// value.
int RecordSwappedClient(const std::string& record,
                        const std::string& old_path,
                        dev_t device,
                        ino_t inode);

// What |record| says of |old_path|.
enum class SwappedClientRecord {
  // No record of this user's that names |old_path| (none, unreadable, cut
  // short, or of another install folder).
  kNone,
  // It names |old_path|, which is missing or another file: a swap killed
  // before it made the name, or the user's file made since.
  kOtherFile,
  // |old_path| is the very file recorded: a regular file of this user with
  // the recorded device and inode.
  kRecordedFile,
};
SwappedClientRecord ReadSwappedClientRecord(const std::string& record,
                                            const std::string& old_path);

// The swap is undone (or never made): the record goes.
void ForgetSwappedClient(const std::string& record);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_SWAPPED_CLIENT_RECORD_H_
