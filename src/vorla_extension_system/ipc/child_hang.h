// What made an extension child hung, as its channel found it.
#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_CHILD_HANG_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_CHILD_HANG_H_

namespace vorla_extension {
namespace ipc {

enum class ChildHang {
  // It left what it was sent unread too long.
  kStoppedReading,
  // It read everything, but its worker did not answer a ping in time.
  kWorkerHang,
};

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_CHILD_HANG_H_
