#ifndef QT_CURL_NETWORK_TESTS_CARDEW_TEST_SUPPORT_H_
#define QT_CURL_NETWORK_TESTS_CARDEW_TEST_SUPPORT_H_

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>

class QCurlNetworkReply;
class QCurlNetworkRequest;

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '[' << texts.join(QStringLiteral("|")).toStdString() << ']';
}

namespace cardew_test {

// Qt's debug and warning texts since the last Clear(), from every thread.
class MessageCapture {
 public:
  static void Install();
  static void Clear();
  static QStringList Messages();
  // True when some message starts with `prefix`.
  static bool Has(const QString& prefix);
};

// Catches a reply's finished on the reply's own thread (a direct connection that only sets a
// standard-library flag), so that the test thread reads the results in an order that
// ThreadSanitizer sees too.
class FinishWatch {
 public:
  explicit FinishWatch(QCurlNetworkReply* reply);
  // Waits for finished; false after `bound`.
  bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(20));
  int count() const;
  QObject* sender_argument() const;

 private:
  struct State {
    mutable std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    QObject* argument = nullptr;
  };
  std::shared_ptr<State> state_;
};

// Starts a reply for `request` through the manager and waits for its finished.
struct FinishedReply {
  std::unique_ptr<QCurlNetworkReply> reply;
  bool finished = false;
};
FinishedReply RunToFinish(const QCurlNetworkRequest& request,
                          std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace cardew_test

#endif  // QT_CURL_NETWORK_TESTS_CARDEW_TEST_SUPPORT_H_
