/*
 * Computes when a task first starts and checks date, duration and interval texts. The functions
 * share no state and write their outputs only on success. IsRepetitionIntervalInRange takes the
 * seconds that ParseIsoDuration produces, so a repetition text has to pass through both.
 */
#include "pc_update_exe/runner/task_trigger.h"

#include <ctype.h>
#include <stdio.h>
#include <time.h>

namespace runner {
namespace {

bool Digits(const std::string& text, size_t at, size_t count, int* value) {
  // Lets callers ask for digits past the end of the text and get false.
  if (at + count > text.size())
    return false;
  int result = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i])))
      return false;
    result = result * 10 + (text[i] - '0');
  }
  *value = result;
  return true;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string StartBoundaryText(int64_t now_ms, int64_t minutes) {
  // Milliseconds are dropped before the minutes are added: 1700000000999 with 10 minutes gives
  // 1700000600 seconds.
  time_t seconds = static_cast<time_t>(now_ms / 1000 + minutes * 60);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[80];
  snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

bool IsIsoDateTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test comes first because the fixed positions up to 18 are indexed directly.
  if (text.size() < 19 || !Digits(text, 0, 4, &year) || text[4] != '-' ||
      !Digits(text, 5, 2, &month) || text[7] != '-' || !Digits(text, 8, 2, &day) ||
      text[10] != 'T' || !Digits(text, 11, 2, &hour) || text[13] != ':' ||
      !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second))
    return false;
  // The month's range must be tested before DaysInMonth, which uses it as a table index.
  // 2024-02-29 passes and 2023-02-29 does not.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // Marks the first place after the dot, so a dot with no digit behind it is refused.
    size_t digits = ++at;
    while (at < text.size() && isdigit(static_cast<unsigned char>(text[at])))
      ++at;
    if (at == digits)
      return false;
  }
  if (at == text.size())
    return true;
  if (text[at] == 'Z')
    return at + 1 == text.size();
  int zone_hour = 0, zone_minute = 0;
  // The exact length is tested before the colon is indexed.
  return (text[at] == '+' || text[at] == '-') && text.size() == at + 6 &&
         Digits(text, at + 1, 2, &zone_hour) && text[at + 3] == ':' &&
         Digits(text, at + 4, 2, &zone_minute) && zone_hour <= 14 && zone_minute <= 59;
}

bool ParseIsoDuration(const std::string& text, int64_t* seconds) {
  if (text.size() < 2 || text[0] != 'P')
    return false;
  int64_t total = 0;
  bool in_time = false;
  bool any = false;
  bool time_part = false;
  size_t at = 1;
  // "P1DT2H" adds 86400 and 7200 to give 93600. "M" depends on the "T": "P1M" is 2592000 seconds,
  // "PT1M" is 60.
  while (at < text.size()) {
    if (text[at] == 'T') {
      if (in_time)
        return false;
      in_time = true;
      ++at;
      continue;
    }
    int64_t number = 0;
    size_t start = at;
    while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) {
      // Tested before each further digit, so a number stays at or below 1000000009 and its product
      // with the year's 31536000 fits in 64 bits.
      if (number > 100000000)
        return false;
      number = number * 10 + (text[at] - '0');
      ++at;
    }
    if (at == start || at == text.size())
      return false;
    char unit = text[at++];
    int64_t scale = 0;
    if (!in_time) {
      scale = unit == 'Y' ? 365 * 86400 : unit == 'M' ? 30 * 86400 : unit == 'W' ? 7 * 86400
              : unit == 'D' ? 86400 : 0;
    } else {
      scale = unit == 'H' ? 3600 : unit == 'M' ? 60 : unit == 'S' ? 1 : 0;
      time_part = true;
    }
    if (scale == 0)
      return false;
    total += number * scale;
    any = true;
  }
  // "PT" alone, or a "T" with nothing after it, is no duration.
  if (!any || (in_time && !time_part))
    return false;
  *seconds = total;
  return true;
}

bool IsRepetitionIntervalInRange(int64_t seconds) {
  return seconds >= 60 && seconds <= 31LL * 86400;
}

}  // namespace runner
