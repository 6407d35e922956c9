// The fuzz target of the check Hollin makes of a downloaded package before an
// outside unpacker runs on it.
#ifndef PLUGINS_HOLLIN_FUZZ_ARCHIVE_FUZZ_TARGET_H_
#define PLUGINS_HOLLIN_FUZZ_ARCHIVE_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace hollin {
namespace fuzz {

// The input is an archive of any format the unpacker takes (zip, tar and its
// compressed forms, 7z, cpio, ...). Its check must agree with itself: a
// refused name is one that leaves the folder, a refused type comes after a
// name that stays in it, and the paths a passed archive would create lie
// inside the target folder and do not exist yet.
int FuzzArchiveCheck(const uint8_t* data, size_t size);

}  // namespace fuzz
}  // namespace hollin

#endif  // PLUGINS_HOLLIN_FUZZ_ARCHIVE_FUZZ_TARGET_H_
