#ifndef PLATFORM_CEF_QT_SCHEME_ADAPTER_H_
#define PLATFORM_CEF_QT_SCHEME_ADAPTER_H_

#include <QWebEngineUrlSchemeHandler>

#include "platform/cef/ref_counted.h"
#include "platform/cef/resource_handler.h"

namespace platform {
namespace cef {

class TaskThread;

// Serves one custom scheme through ResourceHandlers run on an IO thread of its
// own. Qt hears the answer through a device that never blocks: it holds what
// the IO thread has read so far and asks for more as the page consumes it.
// Qt applies a request's range to the device itself and cannot survive a range
// it cannot satisfy, so the handler validates the range first: an
// unsatisfiable one fails the request, a satisfiable one leaves the device
// positioned at its start.
class SchemeAdapter : public QWebEngineUrlSchemeHandler {
 public:
  explicit SchemeAdapter(ResourceHandlerFactory factory, QObject* parent = nullptr);
  ~SchemeAdapter() override;

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  ResourceHandlerFactory factory_;
  RefPtr<TaskThread> io_thread_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_SCHEME_ADAPTER_H_
