// The audio test plug-in's engine: three page methods, a message thread that
// runs all recording logic and sends the "speechDataReport" events, and one
// cloud and one local worker over the voice library.
#ifndef PLUGINS_RENDLE_SPEECH_EVAL_ENGINE_H_
#define PLUGINS_RENDLE_SPEECH_EVAL_ENGINE_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/rendle/rendle_request.h"
#include "plugins/rendle/rendlett_worker.h"
#include "plugins/scaffold/extension_engine.h"
#include "src/util/ordered_worker.h"

class ExtensionContext;

namespace rendle {

// The value "StopRecord" answers when the engine has no message thread.
constexpr char kStopRecordFailed[] = "停止录音失败";

class CSpeechEvalEngine : public ems::ExtensionEngine, public ResultSink {
 public:
  CSpeechEvalEngine();
  ~CSpeechEvalEngine() override;

  int Initialize(ExtensionContext* context) override;
  int UnInitialize() override;
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      zarn::extension::IExtensionMethodCallback* callback) override;

  // ResultSink, called on the voice library's threads.
  bool PostResult(int score, RequestPtr request, const std::string& text) override;
  void Log(int level, const std::string& text) override;

  // The recordings folder, ending in "/"; empty before Initialize.
  std::string recordings_folder();

 private:
  using Handler = void (CSpeechEvalEngine::*)(const std::string& params,
                                              zarn::extension::IExtensionMethodCallback*);

  void StartRecordHandler(const std::string& params,
                          zarn::extension::IExtensionMethodCallback* callback);
  void StopRecordHandler(const std::string& params,
                         zarn::extension::IExtensionMethodCallback* callback);
  void ReSetAudioNameHandler(const std::string& params,
                             zarn::extension::IExtensionMethodCallback* callback);

  // Runs |task| on the message thread; false when there is none.
  bool PostToMessageThread(std::function<void()> task);
  // The message thread's three messages.
  void OnStartRequest(RequestPtr request);
  void OnStopRequest(RequestPtr request);
  void OnResult(int score, RequestPtr request, const std::string& text);

  IRendlettWorker* WorkerFor(int mode);

  std::mutex lock_;  // guards what follows up to the message thread's state
  ExtensionContext* context_ = nullptr;
  std::map<std::string, Handler> methods_;
  std::string recordings_folder_;
  std::shared_ptr<util::OrderedWorker> message_thread_;
  // Set first by UnInitialize: queued tasks then drop their request.
  std::atomic<bool> closing_{false};

  // Owned by the message thread while it runs; by UnInitialize after.
  std::vector<std::unique_ptr<IRendlettWorker>> cloud_workers_;
  std::vector<std::unique_ptr<IRendlettWorker>> local_workers_;
  size_t cloud_index_ = 0;
  size_t local_index_ = 0;
  RequestPtr current_;
};

}  // namespace rendle

#endif  // PLUGINS_RENDLE_SPEECH_EVAL_ENGINE_H_
