#include "task/SendPeerMessageTask.h"

#include <json/json.h>

#include <set>

#include "JWTaskItems.h"
#include "ZariWrapper.h"
#include "component/stn_callback.h"
#include "longlink/kit_log.h"

namespace jw_chat {

SendPeerMessageTask::SendPeerMessageTask(const int32_t& priority,
                                         const std::vector<JwIdEntity>& receivers,
                                         const std::string& content) {
  req.priority = priority;
  for (const JwIdEntity& receiver : receivers) {
    ChatV2Pro::IdEntity entity;
    entity.jwId = receiver.jwId;
    entity.nickname = receiver.nickname;
    req.receivers.push_back(entity);
  }
  req.content = content;
  req.clientMsgId = GenClientMsgId();
}

SendPeerMessageTask::~SendPeerMessageTask() = default;

bool SendPeerMessageTask::Req2Buf(uint32_t taskId, void* /*userContext*/,
                                  base_chat::AutoBuffer& out, base_chat::AutoBuffer& /*extend*/,
                                  int32_t& errorCode, const int32_t channelSelect) {
  std::lock_guard<std::mutex> guard(lock_);
  if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
    ZLOG_INFO("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n", taskId, errorCode,
              channelSelect, Tars2String(req));
  }
  StampSend();
  return Tars2Buf(req, out);
}

int32_t SendPeerMessageTask::Buf2Resp(uint32_t taskId, void* /*userContext*/,
                                      const base_chat::AutoBuffer& in,
                                      const base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
                                      const int32_t channelSelect) {
  std::lock_guard<std::mutex> guard(lock_);
  if (answered)
    return 0;
  DecodeAnswer(resp, in);
  if (base_chat::log::IsEnabled(base_chat::log::kInfo)) {
    ZLOG_INFO("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n", taskId, errorCode,
              channelSelect, Tars2String(resp));
  }
  onSendPeerMessageResponse();
  return 0;
}

void SendPeerMessageTask::FailAnswer(int32_t code, const std::string& message) {
  resp = ChatV2Pro::SendPeerMessageResp();
  resp.code = code;
  resp.message = message;
}

void SendPeerMessageTask::Deliver() {
  onSendPeerMessageResponse();
}

void SendPeerMessageTask::onSendPeerMessageResponse() {
  if (answered)
    return;
  ZariWrapper* engine = ZariWrapper::GetInstance();
  engine->AddMsgTimer(req.clientMsgId);
  JwIdEntity from;
  from.nickname = engine->GetLiveInfo().nickname;
  from.jwId = engine->GetJwId();
  auto post = [&](int32_t code, const std::string& info, const ChatV2Pro::IdEntity& to) {
    auto item = std::make_shared<JWTaskSendPeerMessageResp>();
    item->resp.code = code;
    item->resp.info = info;
    item->resp.from = from;
    item->resp.to.nickname = to.nickname;
    item->resp.to.jwId = to.jwId;
    item->resp.msgId = resp.body.msgId;
    item->resp.preMsgId = req.clientMsgId;
    item->resp.timestamp = resp.body.timestamp;
    PostItem(item);
  };
  std::set<std::string> answeredNicknames;
  for (const ChatV2Pro::PeerResult& result : resp.body.results) {
    post(result.code, result.message, result.peer);
    answeredNicknames.insert(result.peer.nickname);
  }
  for (const ChatV2Pro::IdEntity& receiver : req.receivers) {
    if (!answeredNicknames.count(receiver.nickname))
      post(resp.code, resp.message, receiver);
  }
  answered = true;
  reportSendResult();
}

void SendPeerMessageTask::reportSendResult() {
  if (req.priority == 99)
    return;
  Json::Value report(Json::objectValue);
  FillReport(report, req.priority, "SendPeerMessage", resp.code, resp.message, resp.body.msgId);
  Json::Value to(Json::arrayValue);
  for (const ChatV2Pro::IdEntity& receiver : req.receivers) {
    Json::Value entry(Json::objectValue);
    entry["recver"] = receiver.nickname;
    entry["user_count"] = 1;
    to.append(entry);
  }
  if (!to.empty())
    report["to"] = to;
  report["number"] = static_cast<Json::UInt64>(req.receivers.size());
  PushReportLine(report);
}

}  // namespace jw_chat
