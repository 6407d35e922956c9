// The worker's GL context and SDK handles: a hidden GLFW window made on the
// thread that processes (GLFW's X11 back end is fine with one thread making
// every call and owning the context), GLEW on that thread, the model and the
// beautifier, and the passes over ring slots.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <libyuv/planar_functions.h>
#include <stdio.h>

#include <string>

#include "face_effects/beautify_worker.h"
#include "face_effects/gl_version.h"
#include "face_effects/wystan_dir.h"

namespace wystan {
namespace {

// glGetString returns null on an error, which neither std::string nor printf may be given.
const char* GlText(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

bool BeautifyWorker::InitGl() {
  std::string failure;
  glfwSetErrorCallback(nullptr);
  if (!glfwInit()) {
    failure = "OpenGL: fail to init glfw";
  } else {
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(10, 10, "hello", nullptr, nullptr);
    if (!window_) {
      // DestroyWindow does nothing without a window, so GLFW has to be shut down here when none
      // was made.
      glfwTerminate();
      failure = "OpenGL: fail to create window context!";
    } else {
      // GLEW looks up its entry points through the current context, so this must come before
      // glewInit.
      glfwMakeContextCurrent(window_);
      glewExperimental = GL_TRUE;
      if (glewInit() != GLEW_OK) {
        failure = "OpenGL: fail to init glew\n";
      } else {
        const std::string gl_version = GlText(GL_VERSION);
        const std::string glsl_version = GlText(GL_SHADING_LANGUAGE_VERSION);
        printf("Renderer: %s\n", GlText(GL_RENDERER));
        printf("OpenGL version supported %s\n", gl_version.c_str());
        printf("OpenGLSL version supported %s\n", glsl_version.c_str());
        fflush(stdout);
        // The return value is not used: text left in failure is what makes InitGl fail.
        IsGlVersionSupported(gl_version, glsl_version, &failure);
      }
    }
  }
  if (failure.empty())
    return true;
  // The window and GLFW, when made, are left for ReleaseGl.
  fprintf(stderr, "%s\n", failure.c_str());
  return false;
}

bool BeautifyWorker::CreateHandles() {
  const std::string model = settings_.wystan_dir + kModelFile;
  st_handle_t tracker = nullptr;
  int result = st_mobile_human_action_create(model.c_str(), 0x20040, &tracker);
  if (result != 0) {
    fprintf(stderr, "fail to init track handle: %d\n", result);
    if (tracker)
      st_mobile_human_action_destroy(tracker);
    return false;
  }
  st_handle_t beautifier = nullptr;
  result = st_mobile_beautify_create(&beautifier);
  if (result != 0) {
    fprintf(stderr, "fail to init beautify handle\n");
    if (beautifier)
      st_mobile_beautify_destroy(beautifier);
    st_mobile_human_action_destroy(tracker);
    return false;
  }
  glGenTextures(2, textures_);
  // Both handles are published together under the lock, because ApplyParams and ProcessNextLocked
  // test only beautifier_, and the latter goes on to use tracker_. Until here they are locals, so
  // each failure path above destroys just what it was given.
  std::lock_guard<std::mutex> lock(ring_lock_);
  tracker_ = tracker;
  beautifier_ = beautifier;
  return true;
}

bool BeautifyWorker::UploadTexture(const unsigned char* pixels, int width, int height,
                                   int texture_index) {
  GLuint& name = textures_[texture_index];
  auto known = texture_sizes_.find(name);
  // A generated name becomes a texture only when first bound. One with no recorded size that is
  // already a texture was therefore bound elsewhere, and a fresh name replaces it in textures_ so
  // that its contents are not overwritten.
  if (name == 0 || (known == texture_sizes_.end() && glIsTexture(name))) {
    glGenTextures(1, &name);
    known = texture_sizes_.end();
  }
  if (known == texture_sizes_.end() || known->second != std::make_pair(width, height)) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    // Storage is allocated only for a new name or a changed size. Null pixels reserve it without
    // filling it, which is enough for an output texture.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture_sizes_[name] = {width, height};
  } else if (pixels) {
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
  // The error may stem from an earlier GL call. Both callers carry on after a false result.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    printf("error : %d\n", static_cast<int>(error));
    return false;
  }
  return true;
}

// The caller holds ring_lock_ through the SDK calls, so no push can overwrite the slot being
// worked on, and pushes and pulls wait for the pass to end. process_index_ is the next slot to
// take; the two wrap counts tell whether worker and pusher are on the same lap of the ring.
void BeautifyWorker::ProcessNextLocked() {
  const int slots = static_cast<int>(ring_.size());
  if (slots == 0 || !beautifier_)
    return;
  if (process_index_ >= slots && slots < kRingSize)
    return;  // the next frame has not come
  int q = process_index_;
  if (q >= kRingSize) {
    ++process_wraps_;
    q = 0;
  }
  // The pusher began a new lap first, so processing and pulling restart at slot 0. With
  // process_index_ 7 and push_index_ 0, this pass ends at the test of q below and the next one
  // takes slot 0.
  if (process_wraps_ < push_wraps_) {
    process_wraps_ = push_wraps_;
    process_index_ = 0;
    pull_index_ = 0;
  } else if (process_wraps_ > push_wraps_) {
    // The worker finished its lap before the pusher and waits for slot 0 to be refilled. Left at
    // 10, the index would make the next pass count the same wrap again.
    process_index_ = 0;
    return;
  }
  if (q > push_index_ || ring_[q].processed)
    return;
  Slot& slot = ring_[q];
  const int w = slot.width;
  const int h = slot.height;
  const size_t rgba_bytes = static_cast<size_t>(w) * h * 4;
  if (scratch_.size() < rgba_bytes)
    scratch_.resize(rgba_bytes);

  // The SDK takes I420 packed to the picture's width; a wider slot is
  // repacked before the calls and back after them.
  const int chroma_width = (w + 1) / 2;
  const int chroma_rows = (h + 1) / 2;
  unsigned char* slot_y = slot.buffer.data();
  unsigned char* slot_u = slot_y + static_cast<size_t>(slot.stride) * h;
  unsigned char* slot_v = slot_u + static_cast<size_t>(slot.stride / 2) * chroma_rows;
  // When the stride equals the width, the width is a multiple of 4 and the slot is already packed,
  // so the SDK works on it directly. A width of 638 in a stride of 640 goes through packed_, with
  // chroma rows of 319 bytes.
  const bool repack = slot.stride != w;
  unsigned char* picture = slot_y;
  if (repack) {
    packed_.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(chroma_width) * chroma_rows);
    picture = packed_.data();
    unsigned char* packed_u = picture + static_cast<size_t>(w) * h;
    libyuv::I420Copy(slot_y, slot.stride, slot_u, slot.stride / 2, slot_v, slot.stride / 2,
                     picture, w, packed_u, chroma_width,
                     packed_u + static_cast<size_t>(chroma_width) * chroma_rows, chroma_width, w,
                     h);
  }
  // A failed conversion or detection leaves process_index_ and the slot's flag as they were, so a
  // later pass can try the same frame again.
  if (st_mobile_color_convert(picture, scratch_.data(), w, h, ST_CVT_I420_RGBA) != 0)
    return;
  st_mobile_human_action_t face = {};
  if (st_mobile_human_action_detect(tracker_, scratch_.data(), ST_PIX_FMT_RGBA8888, w, h, w * 4,
                                    0, ST_MOBILE_FACE_DETECT, &face) != 0) {
    fprintf(stderr, "fail to track face\n");
    return;
  }
  UploadTexture(scratch_.data(), w, h, 0);
  // Only makes room for the result; the beautify call renders into this texture.
  UploadTexture(nullptr, w, h, 1);
  process_index_ = q + 1;
  // A slot whose beautification fails still counts as processed and keeps
  // its frame unchanged.
  slot.processed = true;
  // picture is also the output buffer, so an unpacked slot needs the copy back below, while a
  // packed one receives its result in place.
  if (st_mobile_beautify_process_and_output_texture(beautifier_, textures_[0], w, h, &face,
                                                    textures_[1], picture, ST_PIX_FMT_YUV420P,
                                                    nullptr) != 0)
    return;
  if (repack) {
    const unsigned char* packed_u = picture + static_cast<size_t>(w) * h;
    libyuv::I420Copy(picture, w, packed_u, chroma_width,
                     packed_u + static_cast<size_t>(chroma_width) * chroma_rows, chroma_width,
                     slot_y, slot.stride, slot_u, slot.stride / 2, slot_v, slot.stride / 2, w, h);
  }
  // From now on pulls deliver processed slots only, no longer the newest raw frame.
  first_processed_ = true;
}

// Works in place on tightly packed RGBA, with rows of width * 4 bytes, and does not touch the
// ring. It must run on the thread where the context is current. Returns 0 on success, -1 for
// unusable arguments or absent handles, and otherwise the SDK's code.
int BeautifyWorker::ProcessRgba(unsigned char* image, int width, int height) {
  if (!image || width <= 0 || height <= 0 || !tracker_ || !beautifier_)
    return -1;
  st_mobile_human_action_t face = {};
  int result = st_mobile_human_action_detect(tracker_, image, ST_PIX_FMT_RGBA8888, width, height,
                                             width * 4, 0, ST_MOBILE_FACE_DETECT, &face);
  if (result != 0) {
    fprintf(stderr, "fail to track face\n");
    return result;
  }
  UploadTexture(image, width, height, 0);
  UploadTexture(nullptr, width, height, 1);
  return st_mobile_beautify_process_and_output_texture(beautifier_, textures_[0], width, height,
                                                       &face, textures_[1], image,
                                                       ST_PIX_FMT_RGBA8888, nullptr);
}

void BeautifyWorker::ReleaseGl() {
  st_handle_t tracker = nullptr;
  st_handle_t beautifier = nullptr;
  {
    // Taking the handles out under the lock makes ApplyParams and ProcessNextLocked see none
    // before they are destroyed. It also makes a second call harmless, as each handle is destroyed
    // once.
    std::lock_guard<std::mutex> lock(ring_lock_);
    std::swap(tracker, tracker_);
    std::swap(beautifier, beautifier_);
  }
  if (tracker)
    st_mobile_human_action_destroy(tracker);
  if (beautifier)
    st_mobile_beautify_destroy(beautifier);
  // Textures can be deleted only while their context exists, so this comes before DestroyWindow.
  if (window_) {
    for (const auto& texture : texture_sizes_) {
      if (glIsTexture(texture.first))
        glDeleteTextures(1, &texture.first);
    }
  }
  texture_sizes_.clear();
  DestroyWindow();
}

void BeautifyWorker::DestroyWindow() {
  if (!window_)
    return;
  // The context is detached from this thread before its window is destroyed, and GLFW is shut down
  // last.
  glfwMakeContextCurrent(nullptr);
  glfwDestroyWindow(window_);
  window_ = nullptr;
  glfwTerminate();
}

}  // namespace wystan
