// Whole writes and reads on an open descriptor, for the updater's records and
// staged copies: a short write or read is carried on, and an interrupted call
// is made again.
#ifndef PC_UPDATE_EXE_RUNNER_DESCRIPTOR_IO_H_
#define PC_UPDATE_EXE_RUNNER_DESCRIPTOR_IO_H_

#include <stddef.h>

#include <string>

namespace runner {

// True only when every byte was written.
bool WriteAll(int fd, const char* data, size_t size);

// Reads up to |size| bytes from the start of |fd|; what it got is the result
// (shorter when the file is shorter or a read fails).
std::string ReadFromStart(int fd, size_t size);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_DESCRIPTOR_IO_H_
