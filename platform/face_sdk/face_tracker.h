// The face tracker behind st_mobile_human_action_*: skin is classified by its
// chroma on a sub-sampled picture, and the largest connected skin region is
// taken as the one face.
#ifndef PLATFORM_FACE_SDK_FACE_TRACKER_H_
#define PLATFORM_FACE_SDK_FACE_TRACKER_H_

#include <string>

#include "platform/face_sdk/st_mobile.h"

namespace platform {
namespace face_sdk {

// The tracker's parameters, read from the model file: "key value" lines,
// "#" starts a comment. Chroma bounds are 8-bit Cb/Cr values.
struct TrackerModel {
  int cb_min = 0;
  int cb_max = 0;
  int cr_min = 0;
  int cr_max = 0;
  int sample_step = 0;        // pixels between samples, in both directions
  int min_region_samples = 0; // smaller skin regions are no face
};

// 0, or ST_E_FILE_NOT_FOUND / ST_E_INVALID_FILE_FORMAT.
int LoadTrackerModel(const std::string& path, TrackerModel* model);

// Fills |result| (face_count 0 when no region is large enough) from an RGBA
// picture with rows |stride| bytes apart.
void TrackFace(const TrackerModel& model, const unsigned char* rgba, int width, int height,
               int stride, st_mobile_human_action_t* result);

// Whether an RGBA pixel lies inside the model's skin chroma bounds.
bool IsSkin(const TrackerModel& model, const unsigned char* rgba_pixel);

}  // namespace face_sdk
}  // namespace platform

#endif  // PLATFORM_FACE_SDK_FACE_TRACKER_H_
