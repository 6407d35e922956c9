// A small progressive JPEG whose header claims a size of the test's choosing: a few hundred
// bytes of file that a decoder sizing its buffers from the header alone would take for a
// picture of gigabytes.
#ifndef TESTING_SUPPORT_CLAIMED_JPEG_H_
#define TESTING_SUPPORT_CLAIMED_JPEG_H_

#include <string>

namespace zarn_testing {

// A 16 x 16 grey picture, encoded progressive, with |width| x |height| (each 1-65500) written
// into its frame header. |full_colour| keeps both colour planes at full resolution (4:4:4, as
// much coefficient memory per pixel as a picture can claim); otherwise 4:2:0. Empty on failure.
std::string ProgressiveJpegClaiming(int width, int height, bool full_colour = false);

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_CLAIMED_JPEG_H_
