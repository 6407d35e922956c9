/*
 * Builds one request for several rooms and one result from the notices that follow. A successful
 * answer posts nothing itself: it registers a waiter under the trace id, and the waiter then holds
 * the result item. Each notice adds its messages to its room's group, and the item goes out on the
 * end notice or through OnError. A failed answer, or a trace id already taken, is posted at once
 * without groups.
 */
#include "task/GetRoomBatchHistoryBinMessageTask.h"

#include <algorithm>

#include "ChatUtils.h"
#include "longlink/kit_log.h"

namespace jw_chat {

GetRoomBatchHistoryBinMessageTask::GetRoomBatchHistoryBinMessageTask(
    const std::vector<JWBatchRoomHistoryBinaryMsgInfo>& rooms)
    : createTime(static_cast<int64_t>(GetCurrentTimeMs())) {
  for (const JWBatchRoomHistoryBinaryMsgInfo& info : rooms) {
    ChatV2Pro::GetRoomHistoryBinMessage element;
    element.roomId = info.roomId;
    element.msgId = std::to_string(info.msgId);
    element.order = info.order;
    element.count = info.count;
    req.requests.push_back(element);
  }
}

void GetRoomBatchHistoryBinMessageTask::OnAnswer() {
  if (resp.code == 0) {
    // The waiter keeps its own copies of the requests and the answer, so it does not depend on
    // this task's lifetime.
    auto waiter =
        std::make_shared<GetRoomBatchHistoryBinaryMsgTaskTraceWaiter>(req.requests, resp, createTime);
    if (TraceWaiterHandler::GetInstance()->NewTraceWaiter(resp.body.traceId, waiter) == 0)
      return;
    // Another request waits under this trace id: it keeps it, and this one
    // ends now instead of never.
    resp.code = 100;
    resp.message = "has find traceId: " + resp.body.traceId;
  }
  auto item = std::make_shared<JWTaskGetRoomBatchHistoryBinaryMsgResp>();
  item->resp.code = resp.code;
  item->resp.info = resp.message;
  PostItem(item);
}

GetRoomBatchHistoryBinaryMsgTaskTraceWaiter::GetRoomBatchHistoryBinaryMsgTaskTraceWaiter(
    const std::vector<ChatV2Pro::GetRoomHistoryBinMessage>& requests,
    const ChatV2Pro::GetRoomBatchHistoryBinMessageResp& answer,
    const int64_t& startTime)
    : requests(requests),
      answer(answer),
      startTime(startTime),
      item(std::make_shared<JWTaskGetRoomBatchHistoryBinaryMsgResp>()) {
  item->resp.code = answer.code;
  item->resp.info = answer.message;
  item->resp.traceId = TextToInt64(answer.body.traceId);
  // The answer's text goes out with the messages, once and in every room's
  // result: counted with them.
  bytes = answer.message.size();
}

void GetRoomBatchHistoryBinaryMsgTaskTraceWaiter::OnError(const int32_t& code,
                                                          const std::string& message) {
  // Groups gathered so far are dropped, so an error result carries no partial history.
  item->resp.groups.clear();
  item->resp.code = code;
  item->resp.info = message;
  finished = true;
  PostItem(item);
}

void GetRoomBatchHistoryBinaryMsgTaskTraceWaiter::OnRecv(
    const std::string& traceId,
    const std::shared_ptr<TraceWaiterBase>& notice) {
  if (traceId != answer.body.traceId) {
    ZLOG_ERROR("traceId: %_, respTraceId: %_", ShownText(traceId), ShownText(answer.body.traceId));
    return;
  }
  // A null notice and one of another type both give a null pointer here.
  auto* batch = dynamic_cast<JWTaskGetRoomBatchHistoryBinaryMsgNotice*>(notice.get());
  if (!batch) {
    ZLOG_ERROR("notice is nullptr!");
    return;
  }
  const ChatV2Pro::GetRoomBatchHistoryBinMessageNotice& n = batch->notice;
  auto found = item->resp.groups.find(n.roomId);
  // The last request element naming the room gives its count, as its order.
  size_t limit = kMaxHistoryMessages;
  // A room asked for twice, with counts 10 and then 30, may hold 30 messages.
  for (const ChatV2Pro::GetRoomHistoryBinMessage& element : requests) {
    if (element.roomId == n.roomId)
      limit = HistoryMessageLimit(element.count);
  }
  // A room's first notice also pays for its group: the struct, the room id and the copy of the
  // answer's text made below.
  size_t added = found == item->resp.groups.end()
                     ? sizeof(JWCallBack::JWGetRoomHistoryBinaryMessagesResp) +
                           n.roomId.size() + item->resp.info.size()
                     : 0;
  for (const ChatV2Pro::RecvRoomBinMessage& wire : n.msgs)
    added += HistoryMessageMemory(wire);
  const size_t held = found == item->resp.groups.end() ? 0 : found->second.messages.size();
  // Comparing with the room left keeps the sums from overflowing, and std::min keeps the unsigned
  // difference from wrapping. With a limit of 20 and 15 messages held, 5 more fit and 6 end the
  // batch.
  if (n.msgs.size() > limit - std::min(held, limit) ||
      added > kMaxHistoryBytes - std::min(bytes, kMaxHistoryBytes)) {
    ZLOG_ERROR("traceId: %_, batch history over limit: room %_, %_ messages, %_ bytes",
               ShownText(traceId), ShownText(n.roomId), held + n.msgs.size(), bytes + added);
    OnError(kTraceOverLimitCode, kTraceOverLimitText);
    return;
  }
  bytes += added;
  if (found == item->resp.groups.end()) {
    JWCallBack::JWGetRoomHistoryBinaryMessagesResp group;
    group.code = item->resp.code;
    group.info = item->resp.info;
    group.traceId = item->resp.traceId;
    group.dbKey = n.roomId;
    // The last request element naming the room gives its order; a room no
    // element names keeps false.
    for (const ChatV2Pro::GetRoomHistoryBinMessage& element : requests) {
      if (element.roomId == n.roomId)
        group.order = element.order;
    }
    // The group is made even when the notice brings no messages, so such a room still appears,
    // empty, in the result.
    found = item->resp.groups.emplace(n.roomId, group).first;
  }
  std::vector<JWCallBack::JWRoomBinaryMessage>& messages = found->second.messages;
  for (const ChatV2Pro::RecvRoomBinMessage& wire : n.msgs) {
    messages.emplace_back();
    FillBinaryMessage(wire, messages.back());
  }
  // The end mark closes the whole batch, whichever room its notice names; that notice's own
  // messages are already in.
  if (n.isEnd) {
    finished = true;
    PostItem(item);
  }
}

}  // namespace jw_chat
