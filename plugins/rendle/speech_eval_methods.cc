// The three page methods. Parameters are a JSON object whose keys match
// without regard to letter case; every failure answers code 2 with the first
// failed check's text, ",传入参数：" and the parameter text.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/base/whole_file.h"
#include "plugins/rendle/rendle_json.h"
#include "plugins/rendle/rendle_result.h"
#include "plugins/rendle/speech_eval_engine.h"
#include "plugins/scaffold/method_answer.h"

namespace rendle {
namespace {

const char kParseFailed[] = "参数解析错误";
const char kParametersFollow[] = ",传入参数：";

struct CJsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using CJsonPtr = std::unique_ptr<cJSON, CJsonDeleter>;

// A name from the page used as a file name in the recordings folder: one
// path component, so that nothing is written or renamed outside it.
bool IsSingleNameComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The string value of |key|, or false.
bool GetText(cJSON* object, const char* key, std::string* out) {
  cJSON* item = cJSON_GetObjectItem(object, key);
  if (!cJSON_IsString(item) || !item->valuestring)
    return false;
  *out = item->valuestring;
  return true;
}

void AnswerParameterFailure(zarn::extension::IExtensionMethodCallback* callback,
                            const std::string& failure,
                            const std::string& params) {
  scaffold::AnswerFailure(callback, scaffold::kBadParameters, failure + kParametersFollow + params);
}

// The parsed object, or null when |params| is no JSON object.
CJsonPtr ParseObject(const std::string& params) {
  CJsonPtr root(ParseCJson(params));
  if (!root || !cJSON_IsObject(root.get()))
    return nullptr;
  return root;
}

}  // namespace

void CSpeechEvalEngine::StartRecordHandler(const std::string& params,
                                           zarn::extension::IExtensionMethodCallback* callback) {
  CJsonPtr root = ParseObject(params);
  if (!root)
    return AnswerParameterFailure(callback, kParseFailed, params);
  auto request = std::make_shared<RendleRequest>();
  std::string eval_type, rendlett_type;
  if (!GetText(root.get(), "context", &request->context) ||
      !IsSingleNameComponent(request->context))
    return AnswerParameterFailure(callback, "context解析错误", params);
  if (!GetText(root.get(), "activityType", &request->activity_type))
    return AnswerParameterFailure(callback, "activityType解析错误", params);
  if (!GetText(root.get(), "audioEvalType", &eval_type))
    return AnswerParameterFailure(callback, "audioEvalType解析错误", params);
  if (!GetText(root.get(), "rendlettType", &rendlett_type))
    return AnswerParameterFailure(callback, "rendlettType解析错误", params);
  cJSON* stems = cJSON_GetObjectItem(root.get(), "stems");
  std::vector<std::string> words;
  bool stems_ok = cJSON_IsArray(stems) && cJSON_GetArraySize(stems) > 0;
  for (cJSON* stem = stems_ok ? stems->child : nullptr; stem && stems_ok; stem = stem->next) {
    stems_ok = cJSON_IsString(stem) && stem->valuestring;
    if (stems_ok)
      words.push_back(stem->valuestring);
  }
  if (!stems_ok)
    return AnswerParameterFailure(callback, "stems解析错误", params);
  request->multi_stem = eval_type == "engCldPcha" ? 1 : 0;
  request->mode = rendlett_type == "AIlabOnline" ? kCloudMode : kLocalMode;
  if (request->multi_stem == 1)
    request->stems = words;
  else
    request->text = words.front();
  cJSON* rate = cJSON_GetObjectItem(root.get(), "rateScale");
  request->rate_scale = cJSON_IsNumber(rate) ? static_cast<float>(rate->valuedouble) : 1.5f;
  request->wav_path = request->context + ".wav";

  if (!PostToMessageThread([this, request]() { OnStartRequest(request); })) {
    Log(3, "[CSpeechEvalEngine::StartRecord] no message thread");
    scaffold::AnswerSuccess(callback, BuildCallResult("开始录音失败"));
    return;
  }
  Log(0, "[CSpeechEvalEngine::StartRecord] " + request->context);
  scaffold::AnswerSuccess(callback, BuildCallResult("开始录音"));
}

void CSpeechEvalEngine::StopRecordHandler(const std::string& params,
                                          zarn::extension::IExtensionMethodCallback* callback) {
  CJsonPtr root = ParseObject(params);
  if (!root)
    return AnswerParameterFailure(callback, kParseFailed, params);
  auto request = std::make_shared<RendleRequest>();
  std::string save;
  if (!GetText(root.get(), "context", &request->context) ||
      !GetText(root.get(), "isSaveFile", &save) || !IsSingleNameComponent(request->context))
    return AnswerParameterFailure(callback, "context解析错误", params);
  request->wav_path = recordings_folder() + request->context + ".wav";
  request->save_file = save == "true";

  if (!PostToMessageThread([this, request]() { OnStopRequest(request); })) {
    Log(3, "[CSpeechEvalEngine::StopRecord] no message thread");
    scaffold::AnswerSuccess(callback, BuildCallResult(kStopRecordFailed));
    return;
  }
  Log(0, "[CSpeechEvalEngine::StopRecord] " + request->context);
  scaffold::AnswerSuccess(callback, BuildCallResult("停止录音"));
}

void CSpeechEvalEngine::ReSetAudioNameHandler(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* callback) {
  CJsonPtr root = ParseObject(params);
  if (!root)
    return AnswerParameterFailure(callback, kParseFailed, params);
  std::string context, new_name;
  if (!GetText(root.get(), "context", &context) || !IsSingleNameComponent(context))
    return AnswerParameterFailure(callback, "context解析错误", params);
  if (!GetText(root.get(), "newName", &new_name) || !IsSingleNameComponent(new_name))
    return AnswerParameterFailure(callback, "newName解析错误", params);
  const std::string folder = recordings_folder();
  const std::string old_path = folder + context + ".wav";
  const std::string new_path = folder + new_name + ".wav";
  // A take is never moved over another one: the name taken keeps its recording, and the page is
  // told the rename failed, as for a missing file. A take renamed to its own name stays as it is.
  const bool renamed = old_path == new_path
                           ? access(old_path.c_str(), F_OK) == 0
                           : platform::base::MoveWithoutReplacing(old_path, new_path) == 0;
  if (!renamed) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters,
                            "修改失败，文件不存在，文件名" + old_path);
    return;
  }
  scaffold::AnswerSuccess(callback, BuildCallResult(new_path));
}

}  // namespace rendle
