#ifndef TESTING_PLUGINS_ECHO_ECHO_EXTENSION_ENGINE_H_
#define TESTING_PLUGINS_ECHO_ECHO_EXTENSION_ENGINE_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/extension_engine.h"
#include "zarn/extension/extension.h"

namespace ems {

// Page methods:
//   Echo {…}                  answers the params text unchanged
//   Fail {"code": n, "text"}  answers failure n with text
//   AnswerMany {"count": n}   answers success n times, {"ret": i}
//   AnswerLater {…}           answers the params from the engine's worker
//   RaiseEvents {"count": n}  raises n events "echo_event" from the worker,
//                             then answers
//   UseDelegates {"url"}      calls every slot of every delegate of the
//                             host and answers what each gave back
//   WriteLog {"level", "text"}  one line in the client's main log
//   SaveRecord {"key","data"} stores a recovery record
//   ThreadInfo {}             answers the worker's thread count
//   AnswerThenFail {"count": n}  answers success n times, then failure 5
//   Download {"url", "method", "body", "header", "release_on_data",
//             "chain_url", "cancel"}  runs one request through the network delegate
//                             from the worker and answers what it received
//   RunOnHostThread {}        runs a task on a new host thread, waits for it
//                             from the worker and answers the thread's name
//   PushFrames {"count": n}   registers a listener, sends n I420 frames and
//                             answers what the delegate and listener saw
class EchoExtensionEngine : public ExtensionEngine, public zarn::extension::IExtensionHeartBeat {
 public:
  EchoExtensionEngine();
  ~EchoExtensionEngine() override;

  int Initialize(ExtensionContext* context) override;
  int UnInitialize() override;
  void DispatchMethod(const std::string& method,
                      const std::string& params,
                      zarn::extension::IExtensionMethodCallback* callback) override;

  int InitCrashRecovery(bool recover, char* records, int length) override;
  int HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) override;

 private:
  using Handler = void (EchoExtensionEngine::*)(const std::string& params,
                                                zarn::extension::IExtensionMethodCallback*);
  void OnCallMethod_Echo(const std::string& params, zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_Fail(const std::string& params, zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_AnswerMany(const std::string& params,
                               zarn::extension::IExtensionMethodCallback* cb);
  // Holds the calling thread for {"ms": n} (at most 10 s), then answers.
  void OnCallMethod_Block(const std::string& params, zarn::extension::IExtensionMethodCallback* cb);
  // Answers {"params": <params as text>, "tid": <system id of the calling thread>}.
  void OnCallMethod_CallingThread(const std::string& params,
                                  zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_AnswerLater(const std::string& params,
                                zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_RaiseEvents(const std::string& params,
                                zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_UseDelegates(const std::string& params,
                                 zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_SaveRecord(const std::string& params,
                               zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_AnswerThenFail(const std::string& params,
                                   zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_Download(const std::string& params,
                             zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_RunOnHostThread(const std::string& params,
                                    zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_PushFrames(const std::string& params,
                               zarn::extension::IExtensionMethodCallback* cb);
  // Hold keeps its callback unanswered; ReleaseHeld answers every held one
  // with its own parameters (on the worker), then itself with their count.
  void OnCallMethod_Hold(const std::string& params, zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_ReleaseHeld(const std::string& params,
                                zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_WriteLog(const std::string& params,
                             zarn::extension::IExtensionMethodCallback* cb);
  // {"extension_id", "event"}: writes an event under any extension id
  // straight into the browser's queue, from this child's own queue, as a
  // plug-in that has taken its child over could.
  // Ends its process at once, as a call that crashes its plug-in would.
  void OnCallMethod_Crash(const std::string& params,
                          zarn::extension::IExtensionMethodCallback* cb);
  void OnCallMethod_ForgeEvent(const std::string& params,
                               zarn::extension::IExtensionMethodCallback* cb);
  // {"marker": path}: when the file is not there yet, makes it and stops its
  // own process (SIGSTOP) without answering, as a plug-in hung in a call
  // would; once it is there, answers {"stopped": false}.
  void OnCallMethod_StopSelf(const std::string& params,
                             zarn::extension::IExtensionMethodCallback* cb);
  // {"threads", "count", "size"}: raises "flood" events {"t", "i", "pad"}
  // (pad of |size| bytes) from |threads| threads at once, |count| each, as
  // fast as they go; answers {"ret": threads * count} when all are sent.
  void OnCallMethod_Flood(const std::string& params, zarn::extension::IExtensionMethodCallback* cb);
  // {"count", "distinct", "open_at_once"}: sends |count| SYNs straight to the
  // browser's channel queue, from this child's own queue or, with
  // |distinct|, each from a new queue of this process that stays bound while
  // the next |open_at_once| go; answers {"sent": n}.
  void OnCallMethod_HandshakeFlood(const std::string& params,
                                   zarn::extension::IExtensionMethodCallback* cb);
  // Answers with its parameters, then keeps the calling thread (the child's
  // worker) for the life of the process, as a plug-in call that never
  // returns.
  void OnCallMethod_AnswerThenHoldWorker(const std::string& params,
                                         zarn::extension::IExtensionMethodCallback* cb);

  // The engine's own worker thread, started by Initialize and joined by
  // UnInitialize.
  void PostToWorker(std::function<void()> task);
  void WorkerLoop();
  void StopWorker();

  ExtensionContext* context_ = nullptr;
  std::map<std::string, Handler> handlers_;

  std::mutex worker_mutex_;
  std::condition_variable worker_changed_;
  std::deque<std::function<void()>> worker_tasks_;
  bool worker_stopping_ = false;
  std::thread worker_;

  std::mutex held_mutex_;
  std::vector<zarn::extension::IExtensionMethodCallback*> held_;

  std::mutex recovery_mutex_;
  std::string recovered_records_;
  std::atomic<int> recoveries_{0};
};

}  // namespace ems

#endif  // TESTING_PLUGINS_ECHO_ECHO_EXTENSION_ENGINE_H_
