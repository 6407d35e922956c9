/*
 * Turns a result text into a whole-number score and builds the JSON texts that go back to the
 * page. Scoring walks the parsed tree by hand and frees it on each way out, while the builders
 * fill a new tree and leave printing and freeing to PrintAndFree.
 */
#include "plugins/rendle/rendle_result.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plugins/rendle/rendle_json.h"

namespace rendle {
namespace {

// Takes ownership of |object|. A failed print gives an empty string.
std::string PrintAndFree(cJSON* object, bool formatted) {
  std::string text;
  char* printed = formatted ? cJSON_Print(object) : cJSON_PrintUnformatted(object);
  if (printed) {
    text = printed;
    cJSON_free(printed);
  }
  cJSON_Delete(object);
  return text;
}

// Cuts toward zero, 73.5 to 73 and -3.9 to -3. The limits are tested before the cast, which is
// undefined for a value outside int.
int WholePart(double value) {
  if (std::isnan(value))
    return 0;
  if (value >= 2147483647.0)
    return 2147483647;
  if (value <= -2147483648.0)
    return -2147483647 - 1;
  return static_cast<int>(value);
}

}  // namespace

int ScoreResultText(const std::string& text) {
  int score = kNoScore;
  cJSON* root = ParseCJson(text);
  if (!root)
    return score;
  for (cJSON* member = root->child; member; member = member->next) {
    if (!member->string || std::strcmp(member->string, "result") != 0)
      continue;
    for (cJSON* item = member->child; item; item = item->next) {
      if (!item->string || std::strcmp(item->string, "overall") != 0)
        continue;
      // With a repeated "overall" the last one counts, except that a 0 ends the search: 50 then 70
      // gives 70, but 50, 0, 70 gives 0.
      score = cJSON_IsNumber(item) ? WholePart(item->valuedouble) : 0;
      if (score == 0) {
        cJSON_Delete(root);
        return score;
      }
    }
  }
  cJSON_Delete(root);
  return score;
}

bool IsErrorResult(const std::string& text) {
  return text.find("error") != std::string::npos;
}

std::string BuildSpeechDataReport(const std::string& context,
                                  const std::string& activity_type,
                                  int score,
                                  const std::string& answer) {
  cJSON* event = cJSON_CreateObject();
  cJSON_AddStringToObject(event, "context", context.c_str());
  if (score > 0)
    cJSON_AddStringToObject(event, "activityType", activity_type.c_str());
  cJSON_AddStringToObject(event, "answer", answer.c_str());
  return PrintAndFree(event, true);
}

std::string BuildCallResult(const std::string& value) {
  cJSON* result = cJSON_CreateObject();
  cJSON_AddStringToObject(result, "调用结果ret:", value.c_str());
  return PrintAndFree(result, false);
}

}  // namespace rendle
