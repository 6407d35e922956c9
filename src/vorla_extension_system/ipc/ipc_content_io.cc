#include "src/vorla_extension_system/ipc/ipc_content_io.h"

#include <string.h>

#include <utility>

namespace vorla_extension {
namespace ipc {

namespace {

// The bodies are the binary archive of one struct saved by value, without
// header or code conversion: the tracking byte and the class version (all
// zero: not tracked, version 0), then every field in serialize() order as the
// machine holds it (little-endian integers and floats, a bool in one byte, a
// string as its 64-bit length and its bytes). Written and read here directly:
// building an archive and its stream for each message cost more than the
// whole socket round trip.
constexpr size_t kPreambleSize = 5;

class BodyWriter {
 public:
  explicit BodyWriter(std::string* out) : out_(out) { out_->assign(kPreambleSize, '\0'); }
  BodyWriter& operator&(int32_t& value) { return Raw(&value, sizeof(value)); }
  BodyWriter& operator&(int64_t& value) { return Raw(&value, sizeof(value)); }
  BodyWriter& operator&(float& value) { return Raw(&value, sizeof(value)); }
  BodyWriter& operator&(bool& value) {
    const char byte = value ? 1 : 0;
    return Raw(&byte, 1);
  }
  BodyWriter& operator&(std::string& value) {
    const uint64_t length = value.size();
    Raw(&length, sizeof(length));
    out_->append(value);
    return *this;
  }

 private:
  BodyWriter& Raw(const void* data, size_t size) {
    out_->append(static_cast<const char*>(data), size);
    return *this;
  }

  std::string* out_;
};

// Reads a payload that BodyLengthCheck has found complete, so every field is
// there and every bool is 0 or 1.
class BodyReader {
 public:
  explicit BodyReader(const std::string& in) : in_(in) {}
  BodyReader& operator&(int32_t& value) { return Raw(&value, sizeof(value)); }
  BodyReader& operator&(int64_t& value) { return Raw(&value, sizeof(value)); }
  BodyReader& operator&(float& value) { return Raw(&value, sizeof(value)); }
  BodyReader& operator&(bool& value) {
    value = in_[offset_++] != 0;
    return *this;
  }
  BodyReader& operator&(std::string& value) {
    uint64_t length = 0;
    Raw(&length, sizeof(length));
    value.assign(in_.data() + offset_, static_cast<size_t>(length));
    offset_ += static_cast<size_t>(length);
    return *this;
  }

 private:
  BodyReader& Raw(void* data, size_t size) {
    memcpy(data, in_.data() + offset_, size);
    offset_ += size;
    return *this;
  }

  const std::string& in_;
  size_t offset_ = kPreambleSize;
};

// Walks a payload with a body's serialize() and checks that every field, and
// every string length read from the wire, fits in the bytes that are left;
// nothing is allocated. The payload must end with the last field.
class BodyLengthCheck {
 public:
  // The preamble must be the one our writer produces (not tracked, version
  // 0): other values make the archive read further fields, so the layout this
  // check walks would no longer be the one the archive reads.
  explicit BodyLengthCheck(const std::string& payload) : data_(payload) {
    for (size_t i = 0; i < kPreambleSize && i < data_.size(); ++i)
      ok_ = ok_ && data_[i] == 0;
    Take(kPreambleSize);
  }
  BodyLengthCheck& operator&(int32_t&) { return Take(4); }
  BodyLengthCheck& operator&(int64_t&) { return Take(8); }
  BodyLengthCheck& operator&(float&) { return Take(4); }
  BodyLengthCheck& operator&(bool&) {
    if (ok_ && offset_ < data_.size() && static_cast<unsigned char>(data_[offset_]) > 1)
      ok_ = false;
    return Take(1);
  }
  BodyLengthCheck& operator&(std::string&) {
    uint64_t length = 0;
    if (ok_ && Left() >= sizeof(length))
      memcpy(&length, data_.data() + offset_, sizeof(length));
    Take(sizeof(length));
    if (ok_ && length > Left())
      ok_ = false;
    return Take(static_cast<size_t>(length));
  }
  bool complete() const { return ok_ && offset_ == data_.size(); }

 private:
  size_t Left() const { return data_.size() - offset_; }
  BodyLengthCheck& Take(size_t bytes) {
    if (!ok_ || bytes > Left())
      ok_ = false;
    else
      offset_ += bytes;
    return *this;
  }

  const std::string& data_;
  size_t offset_ = 0;
  bool ok_ = true;
};

template <class Body>
bool Build(int32_t message_class, int32_t message_id, const Body& body, IPCMessage* message) {
  std::string payload;
  BodyWriter writer(&payload);
  // serialize() only reads the fields when it writes.
  const_cast<Body&>(body).serialize(writer, 0);
  message->payload = std::move(payload);
  message->message_class = message_class;
  message->message_id = message_id;
  return true;
}

template <class Body>
bool Read(const std::string& payload, Body* body) {
  if (payload.empty())
    return false;
  Body check_copy;
  BodyLengthCheck check(payload);
  check_copy.serialize(check, 0);
  if (!check.complete())
    return false;
  Body read;
  BodyReader reader(payload);
  read.serialize(reader, 0);
  *body = std::move(read);
  return true;
}

}  // namespace

using namespace content;

bool BuildSYN(const ContentSYN& b, IPCMessage* m) {
  return Build(kMessageClassRequest, kSyn, b, m);
}
bool BuildLoadExtension(const ContentLoadExtension& b, IPCMessage* m) {
  m->callback_id = b.callback_id;
  return Build(kMessageClassRequest, kLoadExtension, b, m);
}
bool BuildRecoverLoadExtension(const ContentLoadExtension& b, IPCMessage* m) {
  m->callback_id = b.callback_id;
  return Build(kMessageClassRequest, kRecoverLoadExtension, b, m);
}
bool BuildUnLoadExtension(const ContentUnLoadExtension& b, IPCMessage* m) {
  m->callback_id = b.callback_id;
  return Build(kMessageClassRequest, kUnLoadExtension, b, m);
}
bool BuildGetExtensionStatus(const ContentGetExtensionStatus& b, IPCMessage* m) {
  m->callback_id = b.callback_id;
  return Build(kMessageClassRequest, kGetExtensionStatus, b, m);
}
bool BuildCallMethod(const ContentCallMethod& b, IPCMessage* m) {
  m->callback_id = b.callback_id;
  return Build(kMessageClassRequest, kCallMethod, b, m);
}
bool BuildVideoFrameFree(const ContentVideoFrameFree& b, IPCMessage* m) {
  m->priority = 1;
  return Build(kMessageClassAnswer, kVideoFrameFree, b, m);
}
bool BuildVideoFrameAvailable(const ContentVideoFrameAvailable& b, IPCMessage* m) {
  return Build(kMessageClassAnswer, kVideoFrameAvailable, b, m);
}
bool BuildMethodCallBack(const ContentMethodCallBack& b, IPCMessage* m) {
  m->callback_id = b.callback_id;
  return Build(kMessageClassAnswer, kMethodCallBack, b, m);
}
bool BuildOnEvent(const Msg_BrowserEventNotifyClientHost_OnEvent_Content& b, IPCMessage* m) {
  return Build(kMessageClassAnswer, kOnEvent, b, m);
}
bool BuildPing(const ContentPingPong& b, IPCMessage* m) {
  return Build(kMessageClassRequest, kPing, b, m);
}
bool BuildPong(const ContentPingPong& b, IPCMessage* m) {
  m->priority = 1;
  return Build(kMessageClassAnswer, kPong, b, m);
}
bool BuildHeartBeatException(const ContentHeartBeatException& b, IPCMessage* m) {
  return Build(kMessageClassAnswer, kHeartBeatException, b, m);
}
bool BuildExtensionCrashTest(const ContentExtensionCrashTest& b, IPCMessage* m) {
  return Build(kMessageClassRequest, kExtensionCrashTest, b, m);
}
bool BuildExtensionInitFinish(const ContentExtensionInitFinish& b, IPCMessage* m) {
  return Build(kMessageClassAnswer, kExtensionInitFinish, b, m);
}
bool BuildRelaseLargeMessage(const ContentRelaseLargeMessage& b, IPCMessage* m) {
  return Build(kMessageClassRequest, kRelaseLargeMessage, b, m);
}
bool BuildSYN_ACK(const ContentSYN_ACK& b, IPCMessage* m) {
  return Build(kMessageClassRequest, kSynAck, b, m);
}
bool BuildFIN(const ContentFIN& b, IPCMessage* m) {
  return Build(kMessageClassRequest, kFin, b, m);
}
bool BuildQuitProcess(const ContentQuitProcess& b, IPCMessage* m) {
  return Build(kMessageClassRequest, kQuitProcess, b, m);
}

bool ReadBody(const std::string& p, ContentSYN* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentSYN_ACK* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentFIN* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentQuitProcess* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentLoadExtension* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentUnLoadExtension* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentGetExtensionStatus* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentCallMethod* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentMethodCallBack* b) { return Read(p, b); }
bool ReadBody(const std::string& p, Msg_BrowserEventNotifyClientHost_OnEvent_Content* b) {
  return Read(p, b);
}
bool ReadBody(const std::string& p, ContentPingPong* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentVideoFrameAvailable* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentVideoFrameFree* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentRelaseLargeMessage* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentHeartBeatException* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentExtensionCrashTest* b) { return Read(p, b); }
bool ReadBody(const std::string& p, ContentExtensionInitFinish* b) { return Read(p, b); }

}  // namespace ipc
}  // namespace vorla_extension
