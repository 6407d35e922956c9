#ifndef PLATFORM_CEF_QT_REQUEST_INTERCEPTOR_H_
#define PLATFORM_CEF_QT_REQUEST_INTERCEPTOR_H_

#include <QWebEngineUrlRequestInterceptor>

namespace platform {
namespace cef {

class RequestHook;

// Feeds every request of a profile to the request hook and sets the referrer
// it answers.
class RequestInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  RequestInterceptor(RequestHook* hook, QObject* parent);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  RequestHook* hook_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_REQUEST_INTERCEPTOR_H_
