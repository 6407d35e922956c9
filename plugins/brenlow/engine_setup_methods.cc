// Page methods of SDK set-up.
#include <climits>
#include <cstdlib>

#include "plugins/brenlow/page_paths.h"
#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

using brenlow::ParamReader;

void ZegoMediaStreamEngine::OnCallMethod_SetLogLevel(const std::string& params,
                                                     Callback* callback) {
  unsigned int level = 0;
  std::string folder;
  // 5242880 is 5 * 1024 * 1024. The number stands here and again as the fallback for a missing
  // logFileSize, so change both together.
  int size = 5242880;
  ParamReader p(params);
  p.Uint("level", &level).Text("pszLogDir", &folder).OptionalInt("logFileSize", 5242880, &size);
  // The page chooses where the SDK writes: only inside the SDK's log folder
  // or the client's data folder.
  std::string normalised;
  // The folder is checked only after all reads succeeded. From here on the normalised form is
  // used, so the path that was checked is the path the SDK gets.
  if (!p.ok() || !brenlow::NormaliseLogFolder(folder, &normalised))
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetLogLevel(static_cast<int>(level), normalised.c_str(),
                                  static_cast<unsigned long long>(size), nullptr),
            callback);
}

void ZegoMediaStreamEngine::OnCallMethod_InitSDK(const std::string& params, Callback* callback) {
  unsigned int app_id = 0, size = 0;
  std::string signature;
  ParamReader p(params);
  p.Uint("uiAppID", &app_id).Text("pBufAppSignature", &signature).Uint("nSignatureSize", &size);
  // A size beyond the text would let the SDK read past it.
  if (!p.ok() || size > signature.size())
    return FailParams(params, callback);
  // One set-up at a time: a repeated request is answered with -1 and does not reach the SDK. The
  // params are checked first, so a malformed repeat gets the FailParams answer instead.
  if (sdk_inited_) {
    scaffold::AnswerFailure(callback, -1, "");
    return;
  }
  // The SDK takes a pointer to non-const bytes, so it gets a private copy that lives until this
  // method returns.
  std::string buffer = signature;
  const bool result = ZEGO::AV::InitSDK(app_id, reinterpret_cast<unsigned char*>(&buffer[0]),
                                        static_cast<int>(size));
  // Set only on success, so that after a failed set-up the page can try again.
  if (result)
    sdk_inited_ = true;
  AnswerRet(result, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_UninitSDK(const std::string&, Callback* callback) {
  const bool result = ZEGO::AV::UninitSDK();
  // Release comes after the SDK has confirmed the stop. On failure the state is kept, because the
  // SDK may still hold pointers the engine gave it, such as the filter factories.
  if (result)
    ReleaseEngineState();
  AnswerRet(result, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCallback(const std::string&, Callback* callback) {
  // The SDK is given a raw pointer to this engine, as in the three methods below, so the engine
  // must outlive its registrations. Only this one answers with the SDK's result; the others answer
  // 0.
  AnswerRet(ZEGO::AV::SetCallback(this), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCallback2(const std::string&, Callback* callback) {
  ZEGO::AV::SetCallback2(this);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetDeviceStateCallback(const std::string&,
                                                                Callback* callback) {
  ZEGO::AV::SetDeviceStateCallback(this);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetLiveEventCallback(const std::string&,
                                                              Callback* callback) {
  ZEGO::AV::SetLiveEventCallback(this);
  AnswerRet(0, callback);
}

// "InitPlatform" and "SetAudioPrep2": nothing to do, but the page waits for
// an answer, so they answer like SetPlatformInfo.
void ZegoMediaStreamEngine::OnCallMethod_InitPlatform(const std::string&, Callback* callback) {
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetBusinessType(const std::string& params,
                                                         Callback* callback) {
  int type = 0;
  if (!ParamReader(params).Int("nType", &type).ok())
    return FailParams(params, callback);
  // Unlike the environment switches below, this passes the SDK's own result back, so the page can
  // see a refusal.
  AnswerRet(ZEGO::AV::SetBusinessType(type), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetUseTestEnv(const std::string& params,
                                                       Callback* callback) {
  bool value = false;
  if (!ParamReader(params).Bool("bTestEnv", &value).ok())
    return FailParams(params, callback);
  // The two environment switches are independent here: turning this one on does not turn the alpha
  // one off. The page has to send both to change over.
  ZEGO::AV::SetUseTestEnv(value);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetUseAlphaEnv(const std::string& params,
                                                        Callback* callback) {
  bool value = false;
  if (!ParamReader(params).Bool("bAlphaEnv", &value).ok())
    return FailParams(params, callback);
  ZEGO::AV::SetUseAlphaEnv(value);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetConfig(const std::string& params, Callback* callback) {
  std::string config;
  if (!ParamReader(params).Text("config", &config).ok())
    return FailParams(params, callback);
  // Makes the same SDK call from the same key as SetZegoConfig. The difference is the log: this
  // method does not write the config text, the other writes it in full.
  ZEGO::AV::SetConfig(config.c_str());
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetZegoConfig(const std::string& params,
                                                       Callback* callback) {
  std::string config;
  if (!ParamReader(params).Text("config", &config).ok())
    return FailParams(params, callback);
  ZEGO::AV::SetConfig(config.c_str());
  AnswerRet(0, callback);
  // The whole config text goes into the log, so whatever the page puts in it can be read there.
  LogLocked("zego::SetZegoConfig:config=" + config);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVerbose(const std::string& params, Callback* callback) {
  bool value = false;
  if (!ParamReader(params).Bool("bVerbose", &value).ok())
    return FailParams(params, callback);
  ZEGO::AV::SetVerbose(value);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_UploadLog(const std::string&, Callback* callback) {
  AnswerRet(ZEGO::AV::UploadLog(), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetSDKVersion(const std::string&, Callback* callback) {
  const char* version = ZEGO::AV::GetSDKVersion();
  // A null version becomes an empty text, because building a std::string from a null pointer is
  // undefined behaviour.
  AnswerRet(std::string(version ? version : ""), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetSDKVersion2(const std::string&, Callback* callback) {
  const char* version = ZEGO::AV::GetSDKVersion2();
  AnswerRet(std::string(version ? version : ""), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPlatformInfo(const std::string& params,
                                                         Callback* callback) {
  std::string info;
  // pszInfo has to be readable although it is not passed on. InitPlatform gives the same 0 without
  // looking at its params.
  if (!ParamReader(params).Text("pszInfo", &info).ok())
    return FailParams(params, callback);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetNetworkConnected(const std::string& params,
                                                             Callback* callback) {
  bool value = false;
  if (!ParamReader(params).Bool("bNetworkConnected", &value).ok())
    return FailParams(params, callback);
  // The state comes from the page; nothing here tests the network.
  ZEGO::AV::SetNetworkConnected(value);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_RequireHardwareAccelerated(const std::string& params,
                                                                    Callback* callback) {
  bool value = false;
  if (!ParamReader(params).Bool("bRequired", &value).ok())
    return FailParams(params, callback);
  // Answers with the SDK's result, so the page can tell whether its request was accepted.
  AnswerRet(ZEGO::AV::RequireHardwareAccelerated(value), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetLatencyMode(const std::string& params,
                                                        Callback* callback) {
  int mode = 0;
  if (!ParamReader(params).Int("mode", &mode).ok())
    return FailParams(params, callback);
  ZEGO::AV::SetLatencyMode(mode);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableCheckPoc(const std::string& params,
                                                        Callback* callback) {
  bool value = false;
  // The key is read exactly as "bEnalbe". The page has to send this spelling, so changing it here
  // means changing the page as well.
  if (!ParamReader(params).Bool("bEnalbe", &value).ok())
    return FailParams(params, callback);
  ZEGO::AV::EnableCheckPoc(value);
  AnswerRet(0, callback);
}

}  // namespace ems
