// Callback objects the host hands to plug-ins: the answer of one page call,
// the event sink of one extension and the answer of one liveness probe.
#ifndef ZARN_EXTENSION_EXTENSION_CALLBACKS_H_
#define ZARN_EXTENSION_EXTENSION_CALLBACKS_H_

namespace zarn {
namespace extension {

// One page call's answer. May be answered from any thread; a call that reports
// progress may answer success several times on the same object.
class IExtensionMethodCallback {
 public:
  virtual ~IExtensionMethodCallback() {}
  // code: 1 no such method, 2 missing or bad parameters, 3 host not ready,
  // 4 no engine, or a plug-in's own code. text is NUL-terminated, length its
  // exact byte length.
  virtual void OnFailed(int code, const char* text, int length) = 0;
  virtual void OnSucceed(const char* text, int length) = 0;
};

// The event sink of one loaded extension. Both texts are NUL-terminated and
// forwarded unchanged to every page listener of the extension.
class IExtensionEventNotify {
 public:
  virtual ~IExtensionEventNotify() {}
  virtual void OnEvent(const char* event, int event_length, const char* data, int data_length) = 0;
};

// A healthy plug-in answers a liveness probe by calling OnHeartBeat().
class IExtensionHeartBeatCallback {
 public:
  virtual ~IExtensionHeartBeatCallback() {}
  virtual void OnHeartBeat() = 0;
};

}  // namespace extension
}  // namespace zarn

#endif  // ZARN_EXTENSION_EXTENSION_CALLBACKS_H_
