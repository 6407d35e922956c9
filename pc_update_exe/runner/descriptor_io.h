// Whole writes and reads on an open descriptor, for the updater's records and
// staged copies: a short write or read is carried on, and an interrupted call
// is made again. And the flush of a folder, which puts a new name in it on
// the disk.
#ifndef PC_UPDATE_EXE_RUNNER_DESCRIPTOR_IO_H_
#define PC_UPDATE_EXE_RUNNER_DESCRIPTOR_IO_H_

#include <stddef.h>

#include <string>

#include "platform/base/whole_file.h"

namespace runner {

// Whole writes are the shared writer's, so that the updater carries on short
// and interrupted writes exactly as every other file the client keeps.
using platform::base::WriteAll;

// Reads up to |size| bytes from the start of |fd|; what it got is the result
// (shorter when the file is shorter or a read fails).
std::string ReadFromStart(int fd, size_t size);

// Flushes the folder |folder| itself, so that the names created, renamed or
// removed in it are on the disk. 0 or an errno value.
int FlushFolder(const std::string& folder);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_DESCRIPTOR_IO_H_
