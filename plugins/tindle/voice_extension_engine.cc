#include "plugins/tindle/voice_extension_engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/base/base64.h"
#include "platform/base/clock.h"
#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "platform/oss/oss_client.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/tindle/voice_paths.h"
#include "speech_engine/include/mirabel.h"

namespace tindle {

namespace {

constexpr char kOrigin[] = "[VoiceExtensionEngine::";
constexpr int kResultSize = 10000;

VoiceSeams& Seams() {
  static VoiceSeams seams;
  return seams;
}

// The folder of this library, ending with '/'.
std::string OwnFolder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname)
    return std::string();
  std::string path = info.dli_fname;
  for (char& c : path) {
    if (c == '\\')
      c = '/';
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The object-storage layer starts once per process.
std::atomic<bool> g_oss_started{false};

bool ReadObject(const std::string& params, Json::Value* object) {
  return platform::base::ParseJsonObject(params, object);
}

bool HasString(const Json::Value& v, const char* key) {
  return v.isObject() && v.isMember(key) && v[key].isString();
}

bool HasInt(const Json::Value& v, const char* key) {
  return v.isObject() && v.isMember(key) && v[key].isIntegral();
}

// The assessment language of a call: 0 (Chinese) or 1 (English).
bool ReadLanguage(const Json::Value& v, int* language) {
  if (!HasInt(v, "language") || (v["language"].asInt64() != 0 && v["language"].asInt64() != 1))
    return false;
  *language = v["language"].asInt();
  return true;
}

std::string Method(const char* name) {
  return std::string(kOrigin) + "OnCallMethod_" + name + "]";
}

// Mirabel takes its texts as char*.
int SetAssessParam(int decoder, int id, const std::string& value, int type) {
  std::vector<char> text(value.begin(), value.end());
  text.push_back('\0');
  return AssessSetParam(decoder, id, text.data(), type);
}

}  // namespace

void SetVoiceSeamsForTesting(const VoiceSeams& seams) {
  Seams() = seams;
}

VoiceExtensionEngine::VoiceExtensionEngine() = default;

VoiceExtensionEngine::~VoiceExtensionEngine() {
  UnInitialize();
}

int VoiceExtensionEngine::Initialize(ExtensionContext* context) {
  context_ = context;
  const VoiceSeams& seams = Seams();
  clock_ = seams.clock ? seams.clock : platform::base::SystemClock();
  sleeper_ = seams.sleeper ? seams.sleeper : &real_sleeper_;
  module_folder_ = seams.module_folder.empty() ? OwnFolder() : seams.module_folder;
  // Local copies a killed save left unfinished; a save still at work keeps its file.
  platform::base::RemoveWholeFileLeftovers(module_folder_ + "voice/");
  settings_ = settings::BuiltinSettings();
  const std::string program =
      seams.program_folder.empty() ? platform::os::GetProgramFolder() : seams.program_folder;
  std::string text;
  Json::Value config;
  if (platform::base::ReadWholeFile(program + "/app.json", &text) &&
      platform::base::ParseJsonObject(text, &config))
    settings::ApplyAppJsonOverrides(config, &settings_);
  stopping_ = false;
  methods_ = {
      {"ModuleInit", &VoiceExtensionEngine::OnCallMethod_ModuleInit},
      {"ModuleUnInit", &VoiceExtensionEngine::OnCallMethod_ModuleUnInit},
      {"Evaluation", &VoiceExtensionEngine::OnCallMethod_Evaluation},
      {"StartRecord", &VoiceExtensionEngine::OnCallMethod_StartRecord},
      {"StopRecord", &VoiceExtensionEngine::OnCallMethod_StopRecord},
      {"DownloadResource", &VoiceExtensionEngine::OnCallMethod_DownloadResource},
      {"GetResourcePath", &VoiceExtensionEngine::OnCallMethod_GetResourcePath},
      {"ResourceExists", &VoiceExtensionEngine::OnCallMethod_ResourceExists},
  };
  if (!recorder_) {
    platform::audio::AudioSettings audio;
    audio.backend = settings_.tindle.audio_backend;
    audio.device = settings_.tindle.audio_device;
    recorder_ = std::make_unique<CWaveIn>(audio);
    if (seams.after_capture_start)
      recorder_->set_after_device_start_for_testing(seams.after_capture_start);
  }
  if (!g_oss_started.exchange(true))
    platform::oss::InitializeSdk();
  return 0;
}

int VoiceExtensionEngine::UnInitialize() {
  stopping_ = true;
  CancelEvaluationsAndFree();
  JoinJobs();
  recorder_.reset();
  FreeModule();
  if (g_oss_started.exchange(false))
    platform::oss::ShutdownSdk();
  stopping_ = false;
  return 0;
}

void VoiceExtensionEngine::FreeModule() {
  std::unique_lock<std::shared_mutex> exclusive(gate_);
  bool loaded;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    loaded = module_loaded_;
    module_loaded_ = false;
  }
  if (loaded)
    Free();
}

void VoiceExtensionEngine::CancelEvaluationsAndFree() {
  {
    std::lock_guard<std::mutex> lock(notify_lock_);
    ++generation_;
  }
  // Cancelling is the one engine call that may overlap the decodes; freeing
  // then waits for each to reach its next slice, not for whole readings.
  AssessCancel(0);
  AssessCancel(1);
  FreeModule();
  // Again once the engine is marked unloaded: a call that read the generation between the first
  // change and that mark started its job on the engine being freed, and that job is cancelled
  // too. Events already on their way reach the host before the unload answers; no later one
  // starts.
  std::unique_lock<std::mutex> lock(notify_lock_);
  ++generation_;
  notified_.wait(lock, [this] { return notifying_ == 0; });
}

void VoiceExtensionEngine::StartJob(std::function<void()> job) {
  jobs_.Start(std::move(job));
}

void VoiceExtensionEngine::JoinJobs() {
  jobs_.JoinAll();
}

bool VoiceExtensionEngine::Wait(int64_t ms) {
  sleeper_->Sleep(ms, [this] { return stopping_.load(); });
  return !stopping_.load();
}

void VoiceExtensionEngine::Log(int level, const std::string& text) {
  if (context_)
    context_->WriteLog(level, text);
}

void VoiceExtensionEngine::Answer(int code, const std::string& text,
                                  zarn::extension::IExtensionMethodCallback* callback) {
  if (!callback)
    return;
  Json::Value answer(Json::objectValue);
  answer["msg"] = text;
  const std::string json = platform::base::WriteCompactJson(answer);
  callback->OnFailed(code, json.c_str(), static_cast<int>(json.size()));
}

void VoiceExtensionEngine::Notify(const Json::Value& first, const std::string& second) {
  if (context_)
    context_->NotifyEvent(platform::base::WriteCompactJson(first), second);
}

void VoiceExtensionEngine::DispatchMethod(const std::string& method,
                                          const std::string& params,
                                          zarn::extension::IExtensionMethodCallback* callback) {
  // The params may hold the token or a whole recording: only their size is
  // logged.
  Log(0, std::string(kOrigin) + "CallMethod] method:" + method +
             " params bytes:" + std::to_string(params.size()));
  for (const auto& entry : methods_) {
    if (entry.first == method) {
      (this->*entry.second)(params, callback);
      Log(0, std::string(kOrigin) + "CallMethod] method end");
      return;
    }
  }
  Answer(1, "", callback);
  Log(0, std::string(kOrigin) + "CallMethod] method not found");
}

int VoiceExtensionEngine::ModuleInit() {
  // A loaded module is answered from its state: the gate is held shared by every running
  // evaluation, and the host's calling thread must not wait for them.
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    if (module_loaded_)
      return 200;
  }
  std::unique_lock<std::shared_mutex> exclusive(gate_);
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    if (module_loaded_)
      return 200;
  }
  const std::string p = module_folder_ + kModulePack;
  Log(0, std::string(kOrigin) + "ModuleInit]: modulePath-> " + p);
  SetLogLevel(1);
  const auto fail = [&](int r) {
    Log(0, std::string(kOrigin) + "ModuleInit]: error " + std::to_string(r));
    Free();
    return r;
  };
  SetAssessParam(0, 0, "3", 1);
  SetAssessParam(0, 1, "1", 1);
  SetAssessParam(0, 6, p + ":f_1_assess", 1);
  SetAssessParam(0, 7, "7", 1);
  SetAssessParam(0, 15, "1", 1);
  int r = AssessInitial((p + ":f_5_assess").c_str(), (p + ":f_6_assess").c_str(),
                        (p + ":f_3_assess").c_str(), (p + ":f_4_assess").c_str(), 1);
  if (r < 0)
    return fail(r);
  SetAssessParam(0, 0, "3", 0);
  SetAssessParam(0, 1, "0", 0);
  SetAssessParam(0, 6, p + ":f_1_chassess", 0);
  r = AssessInitial((p + ":f_5_chassess").c_str(), (p + ":f_6_chassess").c_str(),
                    (p + ":f_3_chassess").c_str(), (p + ":f_4_chassess").c_str(), 0);
  if (r < 0)
    return fail(r);
  std::lock_guard<std::mutex> lock(state_lock_);
  for (auto& pool : pools_) {
    if (!pool)
      pool = std::make_unique<DecoderIdPool>();
  }
  Log(0, std::string(kOrigin) + "ModuleInit]: success");
  module_loaded_ = true;
  return 0;
}

void VoiceExtensionEngine::OnCallMethod_ModuleInit(
    const std::string& params, zarn::extension::IExtensionMethodCallback* callback) {
  Json::Value v;
  // The token is sent as one header line as it is: only a single well-formed
  // line is taken.
  if (!ReadObject(params, &v) || !HasString(v, "token") || !HasString(v, "serverHost") ||
      !IsValidHeaderLine(v["token"].asString())) {
    Answer(2, Method("ModuleInit") + " param error", callback);
    Log(3, Method("ModuleInit") + " param error");
    return;
  }
  const int r = ModuleInit();
  const std::string text = Method("ModuleInit") + ": ret = " + std::to_string(r);
  Log(0, text);
  Answer(r, text, callback);
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    token_line_ = v["token"].asString();
    sts_address_ = v["serverHost"].asString();
  }
  // Up to three requests and two pauses: never on the host's calling thread.
  StartJob([this] {
    const int64_t time = GetCurTimeStamp();
    std::lock_guard<std::mutex> lock(state_lock_);
    server_time_ = time;
    clock_reading_ = clock_->SteadyMs();
  });
}

void VoiceExtensionEngine::OnCallMethod_ModuleUnInit(
    const std::string&, zarn::extension::IExtensionMethodCallback* callback) {
  CancelEvaluationsAndFree();
  Answer(0, Method("ModuleUnInit"), callback);
}

void VoiceExtensionEngine::OnCallMethod_Evaluation(
    const std::string& params, zarn::extension::IExtensionMethodCallback* callback) {
  Json::Value v;
  int language = 0;
  if (!ReadObject(params, &v) || !HasString(v, "buf") || !HasInt(v, "len") ||
      !HasString(v, "text") || !HasString(v, "id") || !HasString(v, "fileName") ||
      !ReadLanguage(v, &language)) {
    AnswerEvaluationParamError(callback);
    return;
  }
  EvaluationRequest request;
  // Decoded by the job, off the calling thread.
  request.audio = v["buf"].asString();
  request.base64 = true;
  request.text = v["text"].asString();
  request.id = v["id"].asString();
  request.file_name = v["fileName"].asString();
  StartEvaluation(std::move(request), language, callback);
}

void VoiceExtensionEngine::AnswerEvaluationParamError(
    zarn::extension::IExtensionMethodCallback* callback) {
  Answer(2, Method("Evaluation") + " param error", callback);
  Log(3, Method("Evaluation") + " param error");
}

void VoiceExtensionEngine::StartEvaluation(EvaluationRequest request, int language,
                                           zarn::extension::IExtensionMethodCallback* callback) {
  // Read before the engine's state: an unload that begins after this read cancels the job.
  const uint64_t generation = generation_.load();
  DecoderIdPool* pool = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    if (module_loaded_)
      pool = pools_[language].get();
  }
  if (!pool) {
    Answer(255, Method("Evaluation") + " not init", callback);
    Log(3, Method("Evaluation") + " not init");
    return;
  }
  const int decoder = pool->Pop();
  if (decoder < 0) {
    Answer(255, Method("Evaluation") + " decodeId is -1", callback);
    Log(3, Method("Evaluation") + " decodeId is -1");
    return;
  }
  StartJob([this, request = std::move(request), decoder, language, generation] {
    EvaluationJob(request, decoder, language, generation);
  });
  Log(0, Method("Evaluation"));
  Answer(0, Method("Evaluation"), callback);
}

int VoiceExtensionEngine::evaluation(const std::string& text, const std::string& audio,
                                     int decoder, int type, std::string* result,
                                     uint64_t generation) {
  std::shared_lock<std::shared_mutex> shared(gate_);
  // A job that reaches the engine only after an unload (and perhaps a new
  // load) was cancelled by that unload.
  if (generation != 0 && generation != generation_.load())
    return kMirabelCancelled;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    if (!module_loaded_)
      return 200;
  }
  std::vector<char> reference(text.begin(), text.end());
  reference.push_back('\0');
  const int built = AssessBuild(decoder, reference.data(), type);
  if (built < 0) {
    Log(0, std::string(kOrigin) + "evaluation]: error " + std::to_string(built));
    return built;
  }
  if (audio.size() < 2)
    return built;
  // An odd last byte is no sample.
  std::vector<short> samples(audio.size() / 2);
  std::memcpy(samples.data(), audio.data(), samples.size() * 2);
  std::vector<char> buffer(kResultSize, 0);
  const int r = AssessDecode(decoder, samples.data(), static_cast<int>(samples.size()), true,
                             buffer.data(), type);
  if (r != -4 && r >= 0)
    *result = buffer.data();
  return r;
}

void VoiceExtensionEngine::EvaluationJob(const EvaluationRequest& request, int decoder,
                                         int language, uint64_t generation) {
  const std::string audio = request.base64
                                ? platform::base::Base64DecodeUntilInvalid(request.audio)
                                : request.audio;
  std::string r;
  const int ret = evaluation(request.text, audio, decoder, language, &r, generation);
  DecoderIdPool* pool;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    pool = pools_[language].get();
  }
  pool->Push(decoder);
  Json::Value first(Json::objectValue);
  first["id"] = request.id;
  first["ret"] = ret;
  first["eventName"] = "Evaluation";
  std::string second = "{" + r + "}";
  Json::Value check;
  if (!platform::base::ParseJsonObject(second, &check)) {
    Log(3, Method("Evaluation") + " result is no JSON object, sent as {}");
    second = "{}";
  }
  bool cancelled;
  {
    // Checked and counted as one step with the unload's change of generation: an event is
    // either on its way before the unload (which then waits for it) or never sent.
    std::lock_guard<std::mutex> lock(notify_lock_);
    cancelled = generation != generation_.load();
    if (!cancelled)
      ++notifying_;
  }
  if (cancelled) {
    // The page unloaded the engine meanwhile: the evaluation is cancelled
    // and neither answers nor uploads.
    Log(0, Method("Evaluation") + " cancelled, id:" + request.id);
    return;
  }
  Notify(first, second);
  {
    std::lock_guard<std::mutex> lock(notify_lock_);
    --notifying_;
  }
  notified_.notify_all();
  if (UploadFile(audio, request.file_name) != 0)
    SaveLocally(audio, request.file_name);
}

void VoiceExtensionEngine::SaveLocally(const std::string& audio, const std::string& file_name) {
  const size_t slash = file_name.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  const std::string folder = module_folder_ + "voice/";
  if (!IsSingleFileName(name)) {
    Log(3, Method("Evaluation") + " no local copy: the file name is not one name");
    return;
  }
  platform::os::CreateFolders(folder);
  // The copy is the pupil's only one once the upload has failed: it is
  // written whole or not at all (a full disk or a kill leaves no cut
  // recording under the name), and a copy that did not reach the disk is
  // told as a copy that could not be opened.
  if (platform::base::WriteWholeFile(folder + name, audio) != platform::base::kWholeFileOk)
    Log(0, Method("Evaluation") + " writeFile fail path:" + folder + name);
}

void VoiceExtensionEngine::OnCallMethod_StartRecord(
    const std::string&, zarn::extension::IExtensionMethodCallback* callback) {
  // The answer is 0 whatever the start gave; the recorder keeps the code.
  if (recorder_)
    recorder_->Start();
  Log(0, Method("StartRecord"));
  Answer(0, Method("StartRecord"), callback);
}

void VoiceExtensionEngine::OnCallMethod_StopRecord(
    const std::string& params, zarn::extension::IExtensionMethodCallback* callback) {
  Json::Value v;
  if (!ReadObject(params, &v) || !HasString(v, "text") || !HasString(v, "file")) {
    Answer(2, Method("StopRecord") + " param error", callback);
    Log(3, Method("StopRecord") + " param error");
    return;
  }
  if (!recorder_) {
    Log(0, Method("StopRecord") + ": wave is null");
    Answer(0, Method("StopRecord") + ": wave is null", callback);
    return;
  }
  // Two answers on this call: the engine's loading, then the evaluation of
  // what was captured. The stored token line, credential address and server
  // time stay as the page set them.
  const int r = ModuleInit();
  const std::string text = Method("ModuleInit") + ": ret = " + std::to_string(r);
  Log(0, text);
  Answer(r, text, callback);
  int language = 0;
  if (!ReadLanguage(v, &language)) {
    AnswerEvaluationParamError(callback);
    return;
  }
  // The capture goes to the job as it is: up to 60 s of samples are neither encoded nor parsed
  // on the calling thread.
  EvaluationRequest request;
  request.audio = recorder_->Captured();
  request.text = v["text"].asString();
  request.id = "tindle-record";
  request.file_name = "4590-5RJKXZWK.wav";
  StartEvaluation(std::move(request), language, callback);
}

std::vector<std::string> VoiceExtensionEngine::PathRoots() const {
  std::vector<std::string> roots;
  std::string resource;
  if (ResourceFolder(module_folder_, &resource))
    roots.push_back(resource);
  const std::string data = platform::os::GetLocalAppDataFolder();
  if (!data.empty())
    roots.push_back(data + "/zarnclient/tarvolesk");
  return roots;
}

void VoiceExtensionEngine::OnCallMethod_GetResourcePath(
    const std::string&, zarn::extension::IExtensionMethodCallback* callback) {
  std::string folder;
  if (!ResourceFolder(module_folder_, &folder)) {
    Log(3, std::string(kOrigin) + "OnCallMethod_GetResourcePath] no Tindle folder in " +
               module_folder_);
    Answer(5, "", callback);
    return;
  }
  Json::Value path(Json::objectValue);
  path["path"] = folder;
  Answer(0, platform::base::WriteCompactJson(path), callback);
}

void VoiceExtensionEngine::OnCallMethod_ResourceExists(
    const std::string& params, zarn::extension::IExtensionMethodCallback* callback) {
  Json::Value list;
  bool ok = platform::base::ParseJson(params, &list) && list.isArray();
  for (Json::ArrayIndex i = 0; ok && i < list.size(); ++i)
    ok = HasString(list[i], "path");
  if (!ok) {
    Answer(2, Method("ResourceExists") + " param error", callback);
    Log(3, Method("ResourceExists") + " param error");
    return;
  }
  const std::vector<std::string> roots = PathRoots();
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const std::string path = list[i]["path"].asString();
    std::string resolved;
    bool exists = false;
    if (ResolveInsideRoots(path, roots, &resolved))
      exists = access(resolved.c_str(), F_OK) == 0;
    else
      Log(3, Method("ResourceExists") + " path outside the resource folders: " + path);
    list[i]["exists"] = exists;
  }
  const std::string text = platform::base::WriteCompactJson(list);
  if (callback)
    callback->OnSucceed(text.c_str(), static_cast<int>(text.size()));
}

}  // namespace tindle
