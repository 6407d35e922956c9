/*
 * Redraws a picture from one texture into another with a GLSL program that changes skin-coloured
 * pixels inside the face box, and can read the result back as RGBA or I420. SetParam and
 * SetSkinModel just store values; Process hands them to the shader as uniforms on each call, so a
 * change shows in the next picture. The GL objects are made by the first Process call and kept for
 * later ones, which therefore need the same context or one that shares the program and owns the
 * framebuffer.
 */
#include "platform/face_sdk/beautify_pass.h"

#include <GL/glew.h>
#include <libyuv/convert.h>

#include <algorithm>

namespace platform {
namespace face_sdk {
namespace {

// Positions pass through without any matrix, so the glVertex2f calls in Process give clip-space
// coordinates directly.
const char kVertexShader[] = R"(#version 120
void main() {
  gl_TexCoord[0] = gl_MultiTexCoord0;
  gl_Position = gl_Vertex;
}
)";

// Texture row 0 is the picture's first row, and it is drawn to framebuffer row
// 0, which glReadPixels returns first: no flip anywhere.
const char kFragmentShader[] = R"(#version 120
uniform sampler2D picture;
uniform vec2 texel;
uniform vec4 face_box;     // left, top, right, bottom in texture coordinates
uniform vec4 skin_chroma;  // cb min, cb max, cr min, cr max, 0..1
uniform float smooth_amount;
uniform float whiten_amount;
uniform float redden_amount;

float SkinWeight(vec3 c) {
  float y = dot(c, vec3(0.299, 0.587, 0.114));
  float cb = 0.5 + (c.b - y) * 0.564;
  float cr = 0.5 + (c.r - y) * 0.713;
  const float soft = 0.02;
  return smoothstep(skin_chroma.x - soft, skin_chroma.x, cb) *
         (1.0 - smoothstep(skin_chroma.y, skin_chroma.y + soft, cb)) *
         smoothstep(skin_chroma.z - soft, skin_chroma.z, cr) *
         (1.0 - smoothstep(skin_chroma.w, skin_chroma.w + soft, cr));
}

void main() {
  vec2 uv = gl_TexCoord[0].xy;
  vec4 centre = texture2D(picture, uv);
  float inside = step(face_box.x, uv.x) * step(uv.x, face_box.z) *
                 step(face_box.y, uv.y) * step(uv.y, face_box.w);
  float weight = inside * SkinWeight(centre.rgb);
  float smoothing = clamp(smooth_amount, 0.0, 1.0) * weight;
  float whitening = clamp(whiten_amount, 0.0, 1.0) * weight;
  float reddening = clamp(redden_amount, 0.0, 1.0) * weight;
  vec3 colour = centre.rgb;
  if (smoothing > 0.0) {
    // Bilateral kernel: neighbours far in colour (an edge) barely count.
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = -3; dx <= 3; ++dx) {
        vec2 offset = vec2(float(dx), float(dy)) * 1.5;
        vec3 c = texture2D(picture, uv + offset * texel).rgb;
        vec3 d = c - centre.rgb;
        float w = exp(-dot(offset, offset) / 18.0) * exp(-dot(d, d) / 0.06);
        sum += c * w;
        total += w;
      }
    }
    colour = mix(colour, sum / total, smoothing);
  }
  colour = mix(colour, vec3(1.0) - pow(vec3(1.0) - colour, vec3(1.0 + 1.5 * whitening)), step(0.0001, whitening));
  colour.r = colour.r + 0.12 * reddening * (1.0 - colour.r);
  gl_FragColor = vec4(clamp(colour, 0.0, 1.0), centre.a);
}
)";

// Returns 0 on failure, a name GL does not give to a shader; the failed shader is already deleted,
// so the caller has nothing to release for it.
unsigned int Compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

BeautifyPass::BeautifyPass() {
  std::fill(std::begin(params_), std::end(params_), 0.0f);
  // A started engine visibly smooths and whitens before any parameter is set.
  params_[kRedden] = 0.2f;
  params_[kSmooth] = 0.8f;
  params_[kWhiten] = 0.4f;
}

BeautifyPass::~BeautifyPass() {
  // GLEW's entry points are pointers that stay null until GLEW is initialised, so each is tested
  // before it is called.
  if (program_ && glDeleteProgram)
    glDeleteProgram(program_);
  if (framebuffer_ && glDeleteFramebuffers)
    glDeleteFramebuffers(1, &framebuffer_);
}

int BeautifyPass::SetParam(int number, float value) {
  if (number < kRedden || number == 2 || number > kLastParam)
    return ST_E_INVALIDARG;
  // The value is stored unchecked; the shader clamps the three strengths to 0..1. The array has
  // kLastParam + 1 slots, so the highest accepted number is still a valid index.
  params_[number] = value;
  return 0;
}

bool BeautifyPass::EnsureGlObjects() {
  if (program_ && framebuffer_)
    return true;
  // Null pointers here mean that GLEW has not been initialised; Process reports this as
  // ST_E_NO_GL_CONTEXT.
  if (!glCreateShader || !glGenFramebuffers)
    return false;
  GLuint vertex = Compile(GL_VERTEX_SHADER, kVertexShader);
  GLuint fragment = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
  if (!vertex || !fragment) {
    if (vertex)
      glDeleteShader(vertex);
    if (fragment)
      glDeleteShader(fragment);
    return false;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // GL keeps an attached shader until its program is deleted, so releasing the two names here
  // leaves the program intact.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    glDeleteProgram(program);
    return false;
  }
  program_ = program;
  glGenFramebuffers(1, &framebuffer_);
  return framebuffer_ != 0;
}

// |output| may be null, in which case the result exists only in |texture_dst|. |face| must not be
// null, but a face_count of 0 is fine and gives an unchanged copy of the picture.
int BeautifyPass::Process(unsigned int texture_src, int width, int height,
                          const st_mobile_human_action_t* face, unsigned int texture_dst,
                          unsigned char* output, int output_format) {
  if (width <= 0 || height <= 0 || !face ||
      (output && output_format != ST_PIX_FMT_YUV420P && output_format != ST_PIX_FMT_RGBA8888))
    return ST_E_INVALIDARG;
  if (!EnsureGlObjects())
    return ST_E_NO_GL_CONTEXT;
  // GL errors stay queued until they are read. Emptying the queue first keeps errors of earlier GL
  // code from being blamed on this pass by the check at the end.
  while (glGetError() != GL_NO_ERROR) {
  }

  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_dst, 0);
  // A texture without storage, for example, cannot be a render target and fails here, before
  // anything is drawn.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return ST_E_FAIL;
  }
  glViewport(0, 0, width, height);
  glUseProgram(program_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_src);
  glUniform1i(glGetUniformLocation(program_, "picture"), 0);
  glUniform2f(glGetUniformLocation(program_, "texel"), 1.0f / width, 1.0f / height);
  float box[4] = {2.0f, 2.0f, -1.0f, -1.0f};  // empty: no face, no effect
  if (face->face_count > 0) {
    // The face box grown by a quarter of its size on each side, so cheeks and
    // forehead at the tracker's sampling edge are covered too.
    const float margin_x = 0.25f * (face->right - face->left + 1);
    const float margin_y = 0.25f * (face->bottom - face->top + 1);
    // The box edges are inclusive pixels, hence the + 1 on the right and bottom. With left 100,
    // right 299 and width 640 the face is 200 wide and the margin 50, giving 50 / 640 and 350 /
    // 640. Values outside 0..1 need no clamping, as the shader only compares against them.
    box[0] = (face->left - margin_x) / width;
    box[1] = (face->top - margin_y) / height;
    box[2] = (face->right + 1 + margin_x) / width;
    box[3] = (face->bottom + 1 + margin_y) / height;
  }
  glUniform4fv(glGetUniformLocation(program_, "face_box"), 1, box);
  // The model's bounds are on a 0..255 scale, while the shader computes chroma from colours in
  // 0..1.
  glUniform4f(glGetUniformLocation(program_, "skin_chroma"), skin_.cb_min / 255.0f,
              skin_.cb_max / 255.0f, skin_.cr_min / 255.0f, skin_.cr_max / 255.0f);
  // The smoothing kernel takes 7 x 7 samples 1.5 texels apart, reaching 4.5 texels each way. An
  // amount of 0 skips the loop.
  glUniform1f(glGetUniformLocation(program_, "smooth_amount"), params_[kSmooth]);
  // At 0.4 and full skin weight the exponent is 1 + 1.5 * 0.4 = 1.6, so a channel at 0.5 becomes 1
  // - 0.5^1.6, about 0.67.
  glUniform1f(glGetUniformLocation(program_, "whiten_amount"), params_[kWhiten]);
  // Applied after whitening: at 0.2 and full weight a red of 0.5 gains 0.12 * 0.2 * 0.5 = 0.012.
  // Scaling by the room left above it keeps red from passing 1.
  glUniform1f(glGetUniformLocation(program_, "redden_amount"), params_[kRedden]);

  // The four corners of clip space form a strip of two triangles that fills the viewport.
  glBegin(GL_TRIANGLE_STRIP);
  glTexCoord2f(0, 0), glVertex2f(-1, -1);
  glTexCoord2f(1, 0), glVertex2f(1, -1);
  glTexCoord2f(0, 1), glVertex2f(-1, 1);
  glTexCoord2f(1, 1), glVertex2f(1, 1);
  glEnd();

  int result = 0;
  if (output) {
    rgba_.resize(static_cast<size_t>(width) * height * 4);
    // RGBA is read straight into the caller's buffer, which must hold width * height * 4 bytes;
    // I420 is converted from rgba_ afterwards.
    unsigned char* target = output_format == ST_PIX_FMT_RGBA8888 ? output : rgba_.data();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, target);
    if (output_format == ST_PIX_FMT_YUV420P) {
      // Packed I420 of the picture's width: Y, then U and V of
      // ((width + 1) / 2) x ((height + 1) / 2).
      const int chroma_width = (width + 1) / 2;
      const int chroma_height = (height + 1) / 2;
      // Rounding up gives odd sizes a full last chroma sample. For 5 x 3 the chroma planes are 3 x
      // 2, so U starts at byte 15, V at 21, and the buffer needs 27 bytes.
      unsigned char* u = output + static_cast<size_t>(width) * height;
      unsigned char* v = u + static_cast<size_t>(chroma_width) * chroma_height;
      // libyuv's "ABGR" is the byte order R, G, B, A.
      libyuv::ABGRToI420(rgba_.data(), width * 4, output, width, u, chroma_width, v, chroma_width,
                         width, height);
    }
  }
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // One check covers every GL call since the queue was emptied, including the read-back.
  if (glGetError() != GL_NO_ERROR)
    result = ST_E_FAIL;
  return result;
}

}  // namespace face_sdk
}  // namespace platform
