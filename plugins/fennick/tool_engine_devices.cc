// The device page methods: the state of a camera, microphone or speaker, and
// the default speaker.
#include <cstdio>

#include <json/value.h>

#include "platform/audio/pulse_devices.h"
#include "plugins/fennick/device_checker.h"
#include "plugins/fennick/tool.h"
#include "plugins/fennick/tool_engine.h"
#include "plugins/scaffold/method_answer.h"

namespace fennick {

// Answers two device requests from the page: the state of a device found by type and optional
// name, and a change of the default PulseAudio sink. Both methods check the parameters through
// Params, do the work on the calling thread, and answer the callback once on each path. A device
// state counts as success whatever its value, while a sink change succeeds on 0 alone.
void ToolEngine::OnCallMethod_GetDeviceState(const std::string& params, Callback* callback) {
  Params parsed(params);
  int type = 0;
  std::string name;
  if (!parsed.IsInt("devicetype") || !parsed.ReadInt("devicetype", &type) ||
      (parsed.Has("devicename") && !parsed.IsString("devicename"))) {
    const std::string text = "[ToolEngine::OnCallMethod_GetDeviceState] param error";
    Log(0, text);
    AnswerMsgFailure(callback, 2, text);
    return;
  }
  // The name is optional: the check above refuses it just when it is present but not a string.
  parsed.ReadText("devicename", &name);
  const int state =
      DeviceChecker::GetDeviceState(name, type, Tool::GetExeDir(), values_.video_device_root);
  // snprintf cuts the text to 1023 characters and a terminator, so long params shorten the log
  // line and not the answer.
  char line[1024];
  std::snprintf(line, sizeof(line),
                "[MediaStreamEngine::OnCallMethod_GetDeviceState] params: %s, DeviceState:%d",
                params.c_str(), state);
  Log(0, line);
  Json::Value answer(Json::objectValue);
  answer["devicestate"] = state;
  AnswerText(callback, StyledJson(answer));
}

void ToolEngine::OnCallMethod_ChangeSysDefaultSpeaker(const std::string& params,
                                                      Callback* callback) {
  Params parsed(params);
  std::string device_id;
  if (!parsed.is_object() || !parsed.ReadText("device_id", &device_id)) {
    AnswerEchoFailure(callback, params);
    return;
  }
  // The device id names the sink; 0 or the negative PulseAudio error.
  const int result = platform::audio::SetDefaultPulseSink(device_id);
  Json::Value answer(Json::objectValue);
  answer["ret"] = result;
  // The page gets the same JSON either way; a result of -3 goes out as failure 7 with "ret" -3 as
  // its text.
  if (result == 0)
    AnswerText(callback, StyledJson(answer));
  else
    scaffold::AnswerFailure(callback, 7, StyledJson(answer));
  char line[255];
  std::snprintf(line, sizeof(line),
                "[ToolEngine::OnCallMethod_ChangeSysDefaultSpeaker] error:%d,device_id:%s", result,
                device_id.c_str());
  Log(0, line);
}

}  // namespace fennick
