/*
 * Requests one room's binary history and gathers the notices that bring it. An answer with code 0
 * and a trace id starts a trace in the shared collector and posts nothing yet; other answers are
 * posted at once without messages. The trace holds the messages in wire form and checks each
 * notice against a count and a memory bound. It decodes and posts them together on the end notice,
 * or posts a failure without them.
 */
#include "task/GetRoomHistoryBinaryMessageTask.h"

#include <algorithm>
#include <utility>

#include "ChatUtils.h"
#include "longlink/kit_log.h"

namespace jw_chat {
namespace {

// A function-local static is built on first use and its initialisation is thread-safe, so callers
// need no start-up order.
CollectorSlot<HistoryBinaryMessageHandler>& Slot() {
  static CollectorSlot<HistoryBinaryMessageHandler> slot;
  return slot;
}

}  // namespace

// A count of 20 gives 20, while 0, -1 and 5000 give 1000. Without the test for a positive count, 0
// would become a limit of 0 and the first message would end the history.
size_t HistoryMessageLimit(int32_t count) {
  return count > 0 && static_cast<size_t>(count) < kMaxHistoryMessages ? static_cast<size_t>(count)
                                                                       : kMaxHistoryMessages;
}

// Texts count by their length, not their capacity, and the content by its Base64 form, which is
// longer than the decoded bytes.
size_t HistoryMessageMemory(const ChatV2Pro::RecvRoomBinMessage& msg) {
  return sizeof(msg) + msg.msgId.size() + msg.roomId.size() + msg.from.jwId.size() +
         msg.from.nickname.size() + msg.dbKey.size() + msg.keyMsgId.size() + msg.content.size();
}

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
  // Without a trace id no notice could be matched to this request, so a successful answer lacking
  // one ends here with an empty history.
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
    : request(request),
      answer(answer),
      startTime(startTime),
      limit(HistoryMessageLimit(request.count)),
      // The answer's text goes out with the messages: counted with them, so
      // that all the host is handed stays within the one bound.
      bytes(answer.message.size()) {}

// Returns -1 only for a foreign trace id. A notice over a bound returns 0 as well: it was this
// trace's own, and it ended it.
int HistoryBinaryMessageTrace::OnNotice(ChatV2Pro::GetRoomHistoryBinMessageNotice& notice) {
  if (notice.traceId != answer.body.traceId)
    return -1;
  size_t added = 0;
  for (const ChatV2Pro::RecvRoomBinMessage& msg : notice.msgs)
    added += HistoryMessageMemory(msg);
  // `messages` never grows past `limit`, so the first difference cannot wrap: with a limit of 20
  // and 18 held, a notice of 3 fails as 3 > 2. `bytes` starts at the answer's text size, hence the
  // std::min.
  if (notice.msgs.size() > limit - messages.size() ||
      added > kMaxHistoryBytes - std::min(bytes, kMaxHistoryBytes)) {
    ZLOG_ERROR("traceId: %_, history over limit: %_ messages, %_ bytes",
               ShownText(answer.body.traceId),
               messages.size() + notice.msgs.size(), bytes + added);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<ChatV2Pro::RecvRoomBinMessage>().swap(messages);
    bytes = 0;
    complete = true;
    OnFail(kTraceOverLimitCode, kTraceOverLimitText);
    return 0;
  }
  complete = notice.isEnd;
  bytes += added;
  // With nothing held yet, the notice's vector is taken over whole; later ones are appended, which
  // keeps the order of arrival.
  if (messages.empty()) {
    messages = std::move(notice.msgs);
  } else {
    messages.insert(messages.end(), std::make_move_iterator(notice.msgs.begin()),
                    std::make_move_iterator(notice.msgs.end()));
  }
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

// The code and text are those of the direct answer; the notices supply just the messages.
void HistoryBinaryMessageTrace::OnComplete() {
  auto item = MakeItem();
  item->resp.code = answer.code;
  item->resp.info = answer.message;
  // The Base64 content is decoded once, here, and the wire form is freed
  // before the item is handed on.
  item->resp.messages.resize(messages.size());
  for (size_t i = 0; i < messages.size(); ++i)
    FillBinaryMessage(messages[i], item->resp.messages[i]);
  std::vector<ChatV2Pro::RecvRoomBinMessage>().swap(messages);
  bytes = 0;
  PostItem(item);
}

// Messages already gathered are left out of the result. `complete` is not set here, so OnNotice
// sets it itself before calling.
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

// The notice is a local copy passed on as an lvalue, so the trace can move the messages out of it;
// its trace id stays intact.
int HistoryBinaryMessageHandler::OnRecv(ChatV2Pro::GetRoomHistoryBinMessageNotice notice) {
  return TraceCollector::OnRecv(notice.traceId, notice);
}

}  // namespace jw_chat
