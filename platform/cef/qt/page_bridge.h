#ifndef PLATFORM_CEF_QT_PAGE_BRIDGE_H_
#define PLATFORM_CEF_QT_PAGE_BRIDGE_H_

#include <QObject>
#include <QString>

#include <functional>

namespace platform {
namespace cef {

// The one object a page's shim reaches through the web channel: calls come in
// through its slots, page functions are called through its signal.
class PageBridge : public QObject {
  Q_OBJECT

 public:
  std::function<void(const QString& name, const QString& arguments)> on_call;
  std::function<void(const QString& document)> on_ready;

 public slots:
  void call(const QString& name, const QString& arguments) {
    if (on_call)
      on_call(name, arguments);
  }
  // A document's shim has connected; |document| is the token it made for
  // itself.
  void ready(const QString& document) {
    if (on_ready)
      on_ready(document);
  }

 signals:
  // Reaches every document that listens; only the one whose token is
  // |document| runs the function.
  void pageCall(int functionId, const QString& arguments, const QString& document);
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_PAGE_BRIDGE_H_
