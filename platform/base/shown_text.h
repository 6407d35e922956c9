// How a page's or a peer's text reaches a log line or a report record: whole
// while it is small, else named by its size.
#ifndef PLATFORM_BASE_SHOWN_TEXT_H_
#define PLATFORM_BASE_SHOWN_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {
namespace base {

// The most of a page's parameters that a plug-in's log line shows. A page's
// call carries ids, URLs, numbers and short lists: a playlist of a dozen
// files is under 2 KiB. Past that it is a page's mistake or a flood (20,000
// calls of 20 KB each were 400 MB of log), and the line names the size.
constexpr size_t kMaxShownPageTextBytes = 2048;

// "(N bytes, not shown)".
std::string NotShown(size_t bytes);

// `text` itself within `max_bytes`, else NotShown(its size).
std::string ShownText(const std::string& text, size_t max_bytes = kMaxShownPageTextBytes);

// For a whole line, whose start says what it is: `text` within `max_bytes`
// (not ending inside a UTF-8 character), followed by
// " ... (N bytes, rest not shown)" when it was longer.
std::string ShownHead(std::string_view text, size_t max_bytes);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_SHOWN_TEXT_H_
