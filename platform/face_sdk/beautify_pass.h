// The beautify pass behind st_mobile_beautify_*: one GLSL 1.20 program that
// renders the input texture into the output texture through a framebuffer
// object, smoothing, whitening and reddening skin inside the tracked face box.
#ifndef PLATFORM_FACE_SDK_BEAUTIFY_PASS_H_
#define PLATFORM_FACE_SDK_BEAUTIFY_PASS_H_

#include <vector>

#include "platform/face_sdk/face_tracker.h"
#include "platform/face_sdk/st_mobile.h"

namespace platform {
namespace face_sdk {

class BeautifyPass {
 public:
  static constexpr int kRedden = 1;
  static constexpr int kSmooth = 3;
  static constexpr int kWhiten = 4;
  static constexpr int kLastParam = 11;

  BeautifyPass();
  // Releases the GL objects; the context that made them must be current.
  ~BeautifyPass();

  // 0, or ST_E_INVALIDARG for a number outside 1 and 3..11.
  int SetParam(int number, float value);

  // Needs a current GL context; the GL objects are made on first use.
  int Process(unsigned int texture_src, int width, int height,
              const st_mobile_human_action_t* face, unsigned int texture_dst,
              unsigned char* output, int output_format);

  // The skin bounds the shader uses; they come from the tracker's model.
  void SetSkinModel(const TrackerModel& model) { skin_ = model; }

 private:
  bool EnsureGlObjects();

  float params_[kLastParam + 1];
  TrackerModel skin_;
  unsigned int program_ = 0;
  unsigned int framebuffer_ = 0;
  std::vector<unsigned char> rgba_;
};

}  // namespace face_sdk
}  // namespace platform

#endif  // PLATFORM_FACE_SDK_BEAUTIFY_PASS_H_
