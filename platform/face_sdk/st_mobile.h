// The face-effects SDK's calls as the face effects library uses them: face
// tracking on an RGBA picture, a beautify pass between two GL textures, and a
// colour conversion. Every call returns 0 on success.
#ifndef PLATFORM_FACE_SDK_ST_MOBILE_H_
#define PLATFORM_FACE_SDK_ST_MOBILE_H_

#include <cstdint>

typedef void* st_handle_t;
typedef int st_result_t;

#define ST_OK 0
#define ST_E_INVALIDARG -1
#define ST_E_HANDLE -2
#define ST_E_FAIL -4
#define ST_E_FILE_NOT_FOUND -7
#define ST_E_INVALID_FILE_FORMAT -8
#define ST_E_NO_GL_CONTEXT -9

// Pixel formats.
#define ST_PIX_FMT_YUV420P 1
#define ST_PIX_FMT_RGBA8888 6

// Conversion of packed I420 to bytes R, G, B, A.
#define ST_CVT_I420_RGBA 40

#define ST_MOBILE_FACE_DETECT 0x1ULL

// The tracker's result: the largest face found, in picture coordinates.
// 40 bytes, the size callers zero before each detection.
typedef struct st_mobile_human_action_t {
  int32_t face_count;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  float score;
  int32_t reserved[4];
} st_mobile_human_action_t;
static_assert(sizeof(st_mobile_human_action_t) == 40, "result record is 40 bytes");

extern "C" {

st_result_t st_mobile_set_sse_only(int sse_only);

st_result_t st_mobile_human_action_create(const char* model_path, unsigned int config,
                                          st_handle_t* handle);
st_result_t st_mobile_human_action_detect(st_handle_t handle, const unsigned char* image,
                                          int pixel_format, int width, int height, int stride,
                                          int rotate, unsigned long long detect_config,
                                          st_mobile_human_action_t* result);
st_result_t st_mobile_human_action_destroy(st_handle_t handle);

st_result_t st_mobile_beautify_create(st_handle_t* handle);
st_result_t st_mobile_beautify_setparam(st_handle_t handle, int type, float value);
// Renders |texture_src| into |texture_dst| (both width x height RGBA textures
// of the current GL context) and, when |output| is set, writes the result there
// in |output_format| (I420 or RGBA). |result_out| is unused and may be null.
st_result_t st_mobile_beautify_process_and_output_texture(
    st_handle_t handle, unsigned int texture_src, int width, int height,
    const st_mobile_human_action_t* human_action, unsigned int texture_dst,
    unsigned char* output, int output_format, st_mobile_human_action_t* result_out);
st_result_t st_mobile_beautify_destroy(st_handle_t handle);

st_result_t st_mobile_color_convert(const unsigned char* image_src, unsigned char* image_dst,
                                    int width, int height, int type);

}  // extern "C"

#endif  // PLATFORM_FACE_SDK_ST_MOBILE_H_
