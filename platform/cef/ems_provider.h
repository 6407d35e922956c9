// The page media-stream provider's entry points. Frames handed here feed the
// page's media streams; the provider behind them can be replaced (tests install
// a recording one). The default provider feeds the page media streams
// (ems_page_stream.h).
#ifndef PLATFORM_CEF_EMS_PROVIDER_H_
#define PLATFORM_CEF_EMS_PROVIDER_H_

#include <cstdint>
#include <memory>

#include "platform/cef/ref_counted.h"

// Told by the provider when it lets go of a frame held in a shared-memory
// block.
class CefEmsBufferReleaseCallback : public platform::cef::RefCounted {
 public:
  virtual void OnBufferRelease(const char* block_name,
                               int block_name_length,
                               const char* extension_name,
                               int extension_name_length) = 0;
  // The descriptor of the frame's block, open while the provider holds this
  // callback; -1 when there is none. The block is the only way to the frame:
  // nothing of it can be opened by name.
  virtual int block_descriptor() const { return -1; }

 protected:
  ~CefEmsBufferReleaseCallback() override = default;
};

namespace platform {
namespace cef {

class EmsProvider {
 public:
  virtual ~EmsProvider() = default;
  virtual int OnI420Frame(const char* provider,
                          int provider_length,
                          const char* path,
                          int path_length,
                          const uint8_t* y,
                          const uint8_t* u,
                          const uint8_t* v,
                          int y_stride,
                          int u_stride,
                          int v_stride,
                          int width,
                          int height,
                          float frame_rate,
                          int rotation,
                          int64_t reserved1,
                          int reserved2,
                          const char* block_name,
                          const char* extension_name,
                          CefEmsBufferReleaseCallback* release) = 0;
  virtual int OnRGBAFrame(const char* provider,
                          int provider_length,
                          const char* path,
                          int path_length,
                          const uint8_t* data,
                          int size,
                          int width,
                          int height,
                          float frame_rate,
                          int v10,
                          int v11,
                          int v12,
                          int v13,
                          int v14,
                          const char* block_name,
                          const char* extension_name,
                          CefEmsBufferReleaseCallback* release) = 0;
  virtual void OnError(int v1, int v2, int v3, int v4) = 0;
};

// Installs a provider (null restores the default) and answers the previous
// one. A provider is called from the senders' threads.
std::shared_ptr<EmsProvider> SetEmsProvider(std::shared_ptr<EmsProvider> provider);
// Frames the default provider has seen.
int64_t DefaultEmsProviderFrameCount();

}  // namespace cef
}  // namespace platform

int cef_ems_provider_manager_onincomingcapturedi420data(const char* provider,
                                                        int provider_length,
                                                        const char* path,
                                                        int path_length,
                                                        const uint8_t* y,
                                                        const uint8_t* u,
                                                        const uint8_t* v,
                                                        int y_stride,
                                                        int u_stride,
                                                        int v_stride,
                                                        int width,
                                                        int height,
                                                        float frame_rate,
                                                        int rotation,
                                                        int64_t reserved1,
                                                        int reserved2,
                                                        const char* block_name,
                                                        const char* extension_name,
                                                        CefEmsBufferReleaseCallback* release);
int cef_ems_provider_manager_onincomingcapturedRGBAdata(const char* provider,
                                                        int provider_length,
                                                        const char* path,
                                                        int path_length,
                                                        const uint8_t* data,
                                                        int size,
                                                        int width,
                                                        int height,
                                                        float frame_rate,
                                                        int v10,
                                                        int v11,
                                                        int v12,
                                                        int v13,
                                                        int v14,
                                                        const char* block_name,
                                                        const char* extension_name,
                                                        CefEmsBufferReleaseCallback* release);
void cef_ems_provider_manager_onerror(int v1, int v2, int v3, int v4);

#endif  // PLATFORM_CEF_EMS_PROVIDER_H_
