#include "src/vorla_extension_system/ipc/ipc_content_io.h"

#include <string.h>

#include <exception>
#include <sstream>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/string.hpp>

namespace vorla_extension {
namespace ipc {

namespace {

constexpr unsigned kArchiveFlags =
    boost::archive::no_header | boost::archive::no_codecvt;  // 3

// The tracking byte and the class version that a binary archive writes before
// the first struct saved by value.
constexpr size_t kPreambleSize = 5;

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
  try {
    std::ostringstream stream;
    {
      boost::archive::binary_oarchive archive(stream, kArchiveFlags);
      archive << body;
    }
    message->payload = stream.str();
  } catch (const std::exception&) {
    return false;
  }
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
  try {
    std::istringstream stream(payload);
    boost::archive::binary_iarchive archive(stream, kArchiveFlags);
    Body read;
    archive >> read;
    *body = std::move(read);
  } catch (const std::exception&) {
    return false;
  }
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
