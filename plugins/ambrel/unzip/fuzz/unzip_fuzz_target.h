// The fuzz target of the zip reader that the updater, Ambrel and Hollin
// extract downloaded packages with.
#ifndef PLUGINS_AMBREL_UNZIP_FUZZ_UNZIP_FUZZ_TARGET_H_
#define PLUGINS_AMBREL_UNZIP_FUZZ_UNZIP_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace unzip {
namespace fuzz {

// The input is an archive file. Its names are checked, then it is extracted
// into an empty folder; nothing may appear outside that folder and no link
// may appear at all, whatever the result.
int FuzzUnzip(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace unzip

#endif  // PLUGINS_AMBREL_UNZIP_FUZZ_UNZIP_FUZZ_TARGET_H_
