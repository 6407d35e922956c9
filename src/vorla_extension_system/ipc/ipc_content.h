/*
 * Defines the payload structs of the queue messages, with the wire layout given by serialize().
 * The type of each field picks the archive's operator&, so a change of type or order changes the
 * wire format for both ends. The length check walks a default-made struct whose fields it never
 * fills, so serialize() must not branch on field values. It must not change them either, because
 * the builder calls it on a const body.
 */
#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_CONTENT_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_CONTENT_H_

#include <stdint.h>

#include <string>

namespace vorla_extension {
namespace ipc {
namespace content {

// The bodies of the messages. Each serialize() lists the fields in wire order;
// the same function drives the writer, the reader and the length check that
// runs before the reader allocates anything.

struct ContentSYN {
  int64_t message_queue_id = -1;
  int32_t channel_id = -1;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    // With the five preamble bytes the payload is 5 + 8 + 4 = 17 bytes, and any other length is
    // refused.
    ar & message_queue_id & channel_id;
  }
};

// Has no fields, yet its payload is still the five preamble bytes, because the reader refuses an
// empty payload.
struct ContentSYN_ACK {
  template <class Archive>
  void serialize(Archive&, unsigned) {}
};

struct ContentFIN {
  int64_t message_queue_id = -1;
  int32_t channel_id = -1;
  std::string process_type;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & message_queue_id & channel_id & process_type;
  }
};

struct ContentQuitProcess {
  bool quit = true;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & quit;
  }
};

// Carried by both kLoadExtension and kRecoverLoadExtension. The choice of builder sets the id; the
// recover field has no part in it.
struct ContentLoadExtension {
  std::string extension_id;
  std::string version;
  bool recover = false;
  int32_t callback_id = -1;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & extension_id & version & recover & callback_id;
  }
};

struct ContentUnLoadExtension {
  std::string extension_id;
  int32_t callback_id = -1;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & extension_id & callback_id;
  }
};

struct ContentGetExtensionStatus {
  std::string extension_id;
  int32_t callback_id = -1;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & extension_id & callback_id;
  }
};

struct ContentCallMethod {
  std::string extension_id;
  std::string method;
  // Strings travel with a 64-bit length, so this one may contain zero bytes.
  std::string params;
  int32_t callback_id = -1;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & extension_id & method & params & callback_id;
  }
};

// The integers go on the wire before the strings although the extension id is
// the first member.
struct ContentMethodCallBack {
  std::string extension_id;
  int32_t callback_id = -1;
  int32_t code = 0;
  std::string result;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & callback_id & code & result & extension_id;
  }
};

struct Msg_BrowserEventNotifyClientHost_OnEvent_Content {
  std::string extension_id;
  std::string event_name;
  std::string event_data;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & extension_id & event_name & event_data;
  }
};

// Shared by kPing and kPong, whose builders give them different classes, with priority 1 for
// kPong.
struct ContentPingPong {
  std::string extension_id;
  int32_t ping_id = 0;
  bool process_ping = false;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & extension_id & ping_id & process_ping;
  }
};

struct ContentVideoFrameAvailable {
  std::string provider_name;
  std::string path;
  int32_t width = 0;
  int32_t height = 0;
  float frame_rate = 0;
  // The two reserved fields take 12 bytes on the wire whatever they hold, so removing either would
  // shift shm_id and extension_name.
  int64_t reserved64 = 0;
  int32_t reserved32 = 0;
  std::string shm_id;
  std::string extension_name;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & provider_name & path & width & height & frame_rate & reserved64 & reserved32 & shm_id &
        extension_name;
  }
};

struct ContentVideoFrameFree {
  std::string shm_id;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & shm_id;
  }
};

// Has byte for byte the same layout as ContentVideoFrameFree, so only the message id tells the two
// apart.
struct ContentRelaseLargeMessage {
  std::string shm_id;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & shm_id;
  }
};

struct ContentHeartBeatException {
  std::string watch_id;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & watch_id;
  }
};

struct ContentExtensionCrashTest {
  std::string extension_id;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & extension_id;
  }
};

struct ContentExtensionInitFinish {
  std::string extension_name;
  template <class Archive>
  void serialize(Archive& ar, unsigned) {
    ar & extension_name;
  }
};

}  // namespace content
}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_CONTENT_H_
