// How a peer's text reaches a log line or a report: whole while it is small,
// else named by its size.
#ifndef QUILLET_TASK_SHOWN_TEXT_H_
#define QUILLET_TASK_SHOWN_TEXT_H_

#include <cstddef>
#include <string>

namespace Json {
class Value;
}

namespace jw_chat {

// The most of a peer's text (a decoded answer or notice, an access answer)
// that a log line or a report shows. Those lines are read by people, and the
// report keeps hundreds of them queued for upload: a larger text, which a
// server may send up to the answer, notice or transfer bounds, is named by
// its size instead.
constexpr size_t kMaxShownBytes = 64u << 10;

// "(N bytes, not shown)".
std::string NotShown(size_t bytes);

// `text` itself within kMaxShownBytes, else NotShown(its size).
std::string ShownText(const std::string& text);

// Passes every text of `value`, at any depth, through ShownText: a report
// line or record may carry a peer's room, name or answer text, or a page's,
// and the report log keeps hundreds of them queued for upload.
void ShowTexts(Json::Value& value);

}  // namespace jw_chat

#endif  // QUILLET_TASK_SHOWN_TEXT_H_
