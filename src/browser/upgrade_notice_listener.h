// The browser process's window entry that the updater finds by the client's
// window class and title: it takes the updater's notice after a check and its
// close request, and hands them to the oldest living root window with that
// title on the UI thread.
#ifndef SRC_BROWSER_UPGRADE_NOTICE_LISTENER_H_
#define SRC_BROWSER_UPGRADE_NOTICE_LISTENER_H_

#include <memory>
#include <string>

#include "platform/os/window_channel.h"

namespace Corvane {

class RootWindowManager;

class UpgradeNoticeListener : public platform::os::WindowMessageHandler {
 public:
  // |program_folder| holds the only updater whose notices count.
  UpgradeNoticeListener(RootWindowManager* manager, std::string title, std::string program_folder);
  ~UpgradeNoticeListener() override;

  // Listens as (|window_class|, title). 0, or an errno value (EADDRINUSE when
  // another live client has the entry: it is logged and this one goes on
  // without a listener).
  int Start(const std::string& window_class);
  // Joins the listener thread. UI thread, before the manager goes.
  void Stop();

  // A notice without its sender is never taken.
  int OnCopyData(int64_t data_kind, const std::string& bytes) override;
  int OnCopyDataFrom(const platform::os::WindowMessagePeer& peer,
                     int64_t data_kind,
                     const std::string& bytes) override;
  int OnActivate() override;
  int OnClose() override;

 private:
  RootWindowManager* manager_;
  const std::string title_;
  const std::string program_folder_;
  std::unique_ptr<platform::os::WindowChannelListener> listener_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_UPGRADE_NOTICE_LISTENER_H_
