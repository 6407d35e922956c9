// The daily trigger of the silent update's task: its start boundary and the
// checks the scheduler makes of the other values before it keeps them.
#ifndef PC_UPDATE_EXE_RUNNER_TASK_TRIGGER_H_
#define PC_UPDATE_EXE_RUNNER_TASK_TRIGGER_H_

#include <stdint.h>

#include <string>

namespace runner {

// The scheduler's answer to a value it refuses (E_INVALIDARG).
constexpr int32_t kInvalidArgResult = -2147024809;

// Local time |now_ms| + |minutes|, as "YYYY-MM-DDTHH:MM:SS".
std::string StartBoundaryText(int64_t now_ms, int64_t minutes);

// "YYYY-MM-DDTHH:MM:SS", optionally followed by a fraction and "Z" or a
// "+HH:MM"/"-HH:MM" zone, with a real date and time.
bool IsIsoDateTime(const std::string& text);

// An ISO 8601 duration ("P1D", "PT10M", "P1DT2H"); |seconds| gets its length
// (a month counted as 30 days, a year as 365). False for anything else.
bool ParseIsoDuration(const std::string& text, int64_t* seconds);

// The repetition interval's range: one minute to 31 days.
bool IsRepetitionIntervalInRange(int64_t seconds);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_TASK_TRIGGER_H_
