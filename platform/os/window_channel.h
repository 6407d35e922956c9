// Message targets standing for top-level windows that other processes find by
// window class and title and send WM_COPYDATA-like notices, "activate" and
// "close" to. Each window is a listening Unix socket in the private runtime
// folder; both ends check that the peer runs as the same user.
#ifndef PLATFORM_OS_WINDOW_CHANNEL_H_
#define PLATFORM_OS_WINDOW_CHANNEL_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {
namespace os {

// Largest notice payload a window accepts.
constexpr size_t kMaxWindowMessageBytes = 64 * 1024;

// Results of the senders (negative, as a failed SendMessage answers).
enum WindowChannelError {
  kWindowNotFound = -1,
  kWindowTimedOut = -2,
  kWindowRefused = -3,
  kWindowIoError = -4,
  kWindowPayloadTooLarge = -5,
};

// The sender of a request, as the kernel saw it when it connected.
struct WindowMessagePeer {
  pid_t pid = 0;
  uid_t uid = 0;
};

// What a window does with the requests it receives. Called on the listener's
// own thread, one request at a time.
class WindowMessageHandler {
 public:
  virtual ~WindowMessageHandler() = default;
  // A notice: exactly the bytes the sender announced. The answer goes back to
  // the sender (negative for a failure).
  virtual int OnCopyData(int64_t data_kind, const std::string& bytes) = 0;
  // The same notice with its sender, for windows that take notices only from
  // one program. The sender waits for the answer, so its pid is still its own.
  virtual int OnCopyDataFrom(const WindowMessagePeer& /*peer*/,
                             int64_t data_kind,
                             const std::string& bytes) {
    return OnCopyData(data_kind, bytes);
  }
  // Stands for show, bring to the foreground and flash.
  virtual int OnActivate() = 0;
  virtual int OnClose() = 0;
};

// One window's listening end. Owns its thread; Stop (or the destructor) joins
// it and removes the socket.
class WindowChannelListener {
 public:
  // Binds the entry of (window_class, title) and starts listening. Returns 0,
  // EADDRINUSE when a live window of that class and title exists, or an errno
  // value. A stale entry left by a dead process is replaced.
  static int Start(const std::string& window_class,
                   const std::string& title,
                   WindowMessageHandler* handler,
                   std::unique_ptr<WindowChannelListener>* listener);

  ~WindowChannelListener();
  WindowChannelListener(const WindowChannelListener&) = delete;
  WindowChannelListener& operator=(const WindowChannelListener&) = delete;

  // Stops listening and joins the thread. Never call it from a handler
  // callback (post the work elsewhere instead).
  void Stop();
  const std::string& path() const { return path_; }

 private:
  WindowChannelListener(int listen_fd,
                        int wake_read,
                        int wake_write,
                        std::string path,
                        std::string window_class,
                        std::string title,
                        WindowMessageHandler* handler);
  void Run();
  void Serve(int connection, const WindowMessagePeer& peer);

  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::string path_;
  std::string window_class_;
  std::string title_;
  WindowMessageHandler* handler_;
  ino_t bound_inode_ = 0;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

// The runtime-folder entry of a window (empty when the folder is unusable).
std::string WindowEntryPath(const std::string& window_class, const std::string& title);

// Finds a live window: by class and title, or by class alone when |title| is
// null. Answers its entry path, or empty when none listens.
std::string FindWindowEntry(const std::string& window_class,
                            const std::string* title,
                            int timeout_ms = 1000);

// Senders. Each answers the window's result, or a WindowChannelError.
int SendWindowCopyData(const std::string& entry,
                       int64_t data_kind,
                       const std::string& bytes,
                       int timeout_ms);
int SendWindowActivate(const std::string& entry, int timeout_ms);
int SendWindowClose(const std::string& entry, int timeout_ms);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_WINDOW_CHANNEL_H_
