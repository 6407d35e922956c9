// The face effects library's one interface: an engine that takes I420 camera
// frames and hands them back with faces beautified. Obtained from the library's
// only export, GetSensemeEngine; the engine lives as long as the library.
#ifndef FACE_EFFECTS_INCLUDE_WYSTAN_I_WYSTAN_H_
#define FACE_EFFECTS_INCLUDE_WYSTAN_I_WYSTAN_H_

struct FramePlanes {
  unsigned char* y;
  unsigned char* u;
  unsigned char* v;
};

class IWystan {
 public:
  // threaded: the engine runs its own thread with its own GL context;
  // otherwise everything runs on the caller's thread, which then owns it.
  virtual void Start(bool threaded) = 0;
  // Returns once the worker (and its thread) is gone.
  virtual void Stop() = 0;
  // strides: Y, U and V. Never waits for processing.
  virtual void PushFrame(unsigned char* y, unsigned char* u, unsigned char* v, int width,
                         int height, int* strides) = 0;
  virtual void PushFrame(FramePlanes* planes, int width, int height, int* strides) = 0;
  // true: the planes hold a whole frame of *width x *height. false: nothing to
  // show this time, or the ready frame does not fit these planes (another
  // height, or wider than the Y stride).
  virtual bool PullFrame(unsigned char* y, unsigned char* u, unsigned char* v, int* width,
                         int* height, int* strides) = 0;
  virtual bool PullFrame(FramePlanes* planes, int* width, int* height, int* strides) = 0;
  virtual bool IsRunning() = 0;
  // type 0..9, value in hundredths.
  virtual void SetParam(unsigned int type, int value) = 0;
  // Beautifies an RGBA image in place on the caller's thread (unthreaded
  // engines only). 1 done, 0 not done.
  virtual int ProcessRgba(unsigned char* image, int reserved, int width, int height) = 0;

 protected:
  // Users never delete the engine.
  ~IWystan() = default;
};

extern "C" IWystan* GetSensemeEngine();

#endif  // FACE_EFFECTS_INCLUDE_WYSTAN_I_WYSTAN_H_
