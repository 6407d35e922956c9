/*
 * Turns three page calls into calls on the engine that GetSensemeEngine returns, fetched afresh
 * each time. Each handler answers its callback once; without an engine it changes nothing and
 * still answers success, so success does not prove that an effect is running.
 */
#include "plugins/lumeth/face_effects_handlers.h"

#include "face_effects/include/wystan/i_wystan.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {

void OnCallMethod_StartSenseMe(const std::string&,
                               zarn::extension::IExtensionMethodCallback* callback) {
  if (IWystan* engine = GetSensemeEngine())
    engine->Start(true);
  scaffold::AnswerSuccess(callback, "");
}

void OnCallMethod_SetBeautifyParam(const std::string& params,
                                   zarn::extension::IExtensionMethodCallback* callback) {
  PageParams p(params);
  int type = 0, value = 0;
  // Both values must read as integers before the engine is touched: {"type": 1} alone is logged
  // and answered with code 2, and no parameter changes.
  if (!(p.Int("type", &type) && p.Int("value", &value))) {
    const std::string text = "[MediaStreamEngine::SetBeautifyParam] param error";
    MediaStreamEngine::GetInstance().Log(3, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  if (IWystan* engine = GetSensemeEngine())
    engine->SetParam(static_cast<unsigned int>(type), value);
  scaffold::AnswerSuccess(callback, "");
}

void OnCallMethod_EndSenseMe(const std::string&,
                             zarn::extension::IExtensionMethodCallback* callback) {
  if (IWystan* engine = GetSensemeEngine())
    engine->Stop();
  scaffold::AnswerSuccess(callback, "");
}

}  // namespace lumeth
