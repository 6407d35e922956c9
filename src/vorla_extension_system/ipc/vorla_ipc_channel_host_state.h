// What the browser's end of a channel shares between the host object, the
// channel's own thread (ChildChannelLink) and the tasks it posts to the UI
// thread; and the handlers of the child's messages, one per message type.
#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_VORLA_IPC_CHANNEL_HOST_STATE_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_VORLA_IPC_CHANNEL_HOST_STATE_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/vorla_extension_system/ipc/child_channel_link.h"
#include "src/vorla_extension_system/ipc/drop_log.h"
#include "src/vorla_extension_system/ipc/ipc_content.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"

namespace vorla_extension {
namespace ipc {

// The handshake: where the child is, which process may connect, and what the
// handshake of the current connection has already done.
struct ChannelPeer {
  // The only queue whose messages are accepted: the one the first SYN of
  // this connection named. -1 while unconnected.
  int64_t queue_id = -1;
  // The process whose SYN connects; 0 for none.
  pid_t accepted_child = 0;
  // SYNs of processes not accepted (yet): a child's SYN may come before the
  // launcher has named its pid. A few are kept, the latest per process.
  std::map<pid_t, content::ContentSYN> unclaimed_syns;
  // The FIN of this connection reached the watch host; a later one is
  // dropped.
  bool fin_taken = false;
  // The queue of the child last cut off; its late large messages name blocks
  // that nobody else will remove.
  int64_t cut_queue_id = -1;
};

// The handlers the host object sets; looked up when they run.
struct ChannelHandlers {
  VorlaIpcChannelHost::WatchReportHandler watch_report;
  VorlaIpcChannelHost::HungHandler hung;
  VorlaIpcChannelHost::WatchFilter watch_filter;
};

// What the child's messages cost while they wait for the UI thread.
struct UiShare {
  // Messages posted to the UI thread that hold a block's descriptor (a
  // frame's).
  std::atomic<size_t> waiting_blocks{0};
  // Bytes of the child's messages posted to the UI thread and not yet
  // handled; the child is read only while they are below the bound.
  std::atomic<size_t> bytes_waiting{0};
  std::atomic<size_t> most_bytes_waiting{0};
};

struct VorlaIpcChannelHost::State {
  // Set at construction, then only read.
  std::shared_ptr<IIPCMessager> messager;
  std::unique_ptr<ChildChannelLink> link;
  std::string process_name;
  MessageHandler handler;
  int64_t own_queue_id = -1;
  int32_t own_channel_id = -1;

  mutable std::mutex lock;
  // Under |lock|.
  bool closed = false;
  ChannelPeer peer;
  ChannelHandlers handlers;
  // Null once the host is destroyed.
  std::shared_ptr<VorlaExtensionChildProcessWatchHost> watch_host;

  UiShare ui;
  // What the child made the channel drop, by kind.
  static constexpr const char* kTag = "[VorlaIpcChannelHost::OnMessageReceived]";
  DropLog dropped_foreign{kTag, "from a queue that is not the child's"};
  DropLog dropped_syns{kTag, "handshake on a connected channel"};
  DropLog dropped_unclaimed_syns{kTag, "handshake of a process this host did not launch"};
  DropLog dropped_fins{kTag, "second FIN of one connection"};
  DropLog dropped_heartbeat_exceptions{kTag, "heartbeat exception (only this process's watch "
                                             "reports one)"};
  DropLog dropped_bad{kTag, "unreadable or misaddressed"};
  DropLog dropped_at_messager_queue{kTag, "sent to the messager's queue, not the channel's"};

  bool IsClosed() const {
    std::lock_guard<std::mutex> guard(lock);
    return closed;
  }
};

using ChannelStatePtr = std::shared_ptr<VorlaIpcChannelHost::State>;

// The channel's thread, with every message read from the child's socket.
bool OnChildMessage(const ChannelStatePtr& state, const IPCMessage& received);

// UI thread: the SYN that passed the channel's thread.
void OnSyn(const ChannelStatePtr& state, const content::ContentSYN& syn);

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_VORLA_IPC_CHANNEL_HOST_STATE_H_
