#include "task/GetRoomHistoryBinaryMessageTask.h"

#include "ChatUtils.h"

namespace jw_chat {
namespace {

CollectorSlot<HistoryBinaryMessageHandler>& Slot() {
  static CollectorSlot<HistoryBinaryMessageHandler> slot;
  return slot;
}

}  // namespace

GetRoomHistoryBinaryMessageTask::GetRoomHistoryBinaryMessageTask(const std::string& dbKey,
                                                                 const int64_t& msgId,
                                                                 const bool& order,
                                                                 const int32_t& count)
    : startTime(static_cast<int64_t>(GetCurrentTimeMs())) {
  req.roomId = dbKey;
  req.msgId = std::to_string(msgId);
  req.order = order;
  req.count = count;
}

void GetRoomHistoryBinaryMessageTask::OnAnswer() {
  if (resp.code == 0 && !resp.body.traceId.empty()) {
    if (HistoryBinaryMessageHandler::GetInstance()->NewTrace(req, resp, startTime) == 0)
      return;
    // Another request is pending under this trace id: it keeps it, and this
    // one ends now instead of never.
    resp.code = 100;
    resp.message = "has find traceId: " + resp.body.traceId;
  }
  auto item = std::make_shared<JWTaskGetRoomHistoryBinaryMessagesResp>();
  item->resp.code = resp.code;
  item->resp.info = resp.message;
  item->resp.dbKey = req.roomId;
  item->resp.traceId = TextToInt64(resp.body.traceId);
  PostItem(item);
}

HistoryBinaryMessageTrace::HistoryBinaryMessageTrace(
    const ChatV2Pro::GetRoomHistoryBinMessage& request,
    const ChatV2Pro::GetRoomHistoryBinMessageResp& answer,
    int64_t startTime)
    : request(request), answer(answer), startTime(startTime) {}

int HistoryBinaryMessageTrace::OnNotice(const ChatV2Pro::GetRoomHistoryBinMessageNotice& notice) {
  if (notice.traceId != answer.body.traceId)
    return -1;
  complete = notice.isEnd;
  messages.insert(messages.end(), notice.msgs.begin(), notice.msgs.end());
  if (complete)
    OnComplete();
  return 0;
}

std::shared_ptr<JWTaskGetRoomHistoryBinaryMessagesResp> HistoryBinaryMessageTrace::MakeItem()
    const {
  auto item = std::make_shared<JWTaskGetRoomHistoryBinaryMessagesResp>();
  item->resp.order = request.order;
  item->resp.dbKey = request.roomId;
  item->resp.traceId = TextToInt64(answer.body.traceId);
  return item;
}

void HistoryBinaryMessageTrace::OnComplete() {
  auto item = MakeItem();
  item->resp.code = answer.code;
  item->resp.info = answer.message;
  // The Base64 content is decoded once, here.
  item->resp.messages.resize(messages.size());
  for (size_t i = 0; i < messages.size(); ++i)
    FillBinaryMessage(messages[i], item->resp.messages[i]);
  PostItem(item);
}

void HistoryBinaryMessageTrace::OnFail(const int32_t& code, const std::string& text) {
  auto item = MakeItem();
  item->resp.code = code;
  item->resp.info = text;
  PostItem(item);
}

HistoryBinaryMessageHandler::HistoryBinaryMessageHandler()
    : TraceCollector(60000, 2, "get history notice timeout") {}

std::shared_ptr<HistoryBinaryMessageHandler> HistoryBinaryMessageHandler::GetInstance() {
  return Slot().Get();
}

void HistoryBinaryMessageHandler::ReleaseInstance() {
  Slot().Release();
}

int HistoryBinaryMessageHandler::NewTrace(const ChatV2Pro::GetRoomHistoryBinMessage& request,
                                          const ChatV2Pro::GetRoomHistoryBinMessageResp& answer,
                                          const int64_t& startTime) {
  return TraceCollector::NewTrace(answer.body.traceId,
                                  HistoryBinaryMessageTrace(request, answer, startTime));
}

int HistoryBinaryMessageHandler::OnRecv(const ChatV2Pro::GetRoomHistoryBinMessageNotice& notice) {
  return TraceCollector::OnRecv(notice.traceId, notice);
}

}  // namespace jw_chat
