// Result texts of the voice library: their score and the page event built
// from them.
#ifndef PLUGINS_RENDLE_RENDLE_RESULT_H_
#define PLUGINS_RENDLE_RENDLE_RESULT_H_

#include <string>

namespace rendle {

constexpr int kNoScore = -11;
constexpr char kSpeechDataReport[] = "speechDataReport";

// The whole-number part of "result"."overall" (names matched exactly); 0 when
// "overall" is not a number; kNoScore for a text that is no JSON or lacks it.
int ScoreResultText(const std::string& text);

// True when the text holds "error" anywhere: such a result is dropped.
bool IsErrorResult(const std::string& text);

// The event data, tab-indented: {"context", "activityType" (score above 0
// only), "answer": the text as a JSON string}.
std::string BuildSpeechDataReport(const std::string& context,
                                  const std::string& activity_type,
                                  int score,
                                  const std::string& answer);

// {"调用结果ret:": value}, unformatted: the form of every success answer.
std::string BuildCallResult(const std::string& value);

}  // namespace rendle

#endif  // PLUGINS_RENDLE_RENDLE_RESULT_H_
