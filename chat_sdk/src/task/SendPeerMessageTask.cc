/*
 * Builds a peer message request and turns its outcome into posted callbacks followed by a report.
 * Deliver runs with the task lock held, either after an answer is decoded or after FailAnswer has
 * written the failure into resp, so one path serves both. The answered flag, shared with the base
 * class, closes the task after the first delivery.
 */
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
                                         const std::string& content)
    : SendMessageTask("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n") {
  req.priority = priority;
  for (const JwIdEntity& receiver : receivers) {
    ChatV2Pro::IdEntity entity;
    entity.jwId = receiver.jwId;
    entity.nickname = receiver.nickname;
    req.receivers.push_back(entity);
  }
  req.content = content;
  // GetMsgId returns this id to end the message in the send queue, and each callback carries it
  // back as preMsgId.
  req.clientMsgId = GenClientMsgId();
}

SendPeerMessageTask::~SendPeerMessageTask() = default;

void SendPeerMessageTask::LogAnswer(uint32_t taskId, int32_t errorCode, int32_t channelSelect,
                                    const std::string& answerText) {
  ZLOG_INFO("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n", taskId, errorCode,
            channelSelect, answerText);
}

void SendPeerMessageTask::Deliver() {
  onSendPeerMessageResponse();
}

void SendPeerMessageTask::onSendPeerMessageResponse() {
  if (answered)
    return;
  const JwIdEntity from = AckAndSender();
  auto post = [&](int32_t code, const std::string& info, const ChatV2Pro::IdEntity& to) {
    auto item = std::make_shared<JWTaskSendPeerMessageResp>();
    FillAnswer(item->resp, from, code, info);
    item->resp.to.nickname = to.nickname;
    item->resp.to.jwId = to.jwId;
    PostItem(item);
  };
  std::set<std::string> answeredNicknames;
  for (const ChatV2Pro::PeerResult& result : resp.body.results) {
    post(result.code, result.message, result.peer);
    answeredNicknames.insert(result.peer.nickname);
  }
  // Receivers that the results leave out get the overall code and message. With receivers A, B and
  // C and results for A and B, only C is posted here; after FailAnswer has reset the answer, the
  // failure reaches them all.
  for (const ChatV2Pro::IdEntity& receiver : req.receivers) {
    if (!answeredNicknames.count(receiver.nickname))
      post(resp.code, resp.message, receiver);
  }
  answered = true;
  reportSendResult();
}

void SendPeerMessageTask::reportSendResult() {
  // Priority 99 skips only the report; the callbacks are already posted.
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
  // With no receivers the "to" member is left out, while "number" is still written as 0.
  if (!to.empty())
    report["to"] = to;
  report["number"] = static_cast<Json::UInt64>(req.receivers.size());
  PushReportLine(report);
}

}  // namespace jw_chat
