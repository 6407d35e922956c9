/*
 * Loads the Tamsin library when a page asks and joins it to the media engine for frames in both
 * directions. Both page methods work on one process-wide Collection, so whichever runs first loads
 * the library and the other reuses it. The live method gives Tamsin a callback whose frames end in
 * the engine's external video input; the RTC method asks Tamsin for a sink and hands it to the
 * capture manager in use. ReleaseCollectionLibrary takes the live wiring back under the same lock
 * before it drops the library.
 */
#include "plugins/lumeth/collection_entry.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/os/dynamic_library.h"
#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/extension_impl.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/rtc_capture_manager.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {

namespace {

using SetFrameInput = void (*)(CollectionFrameInput);

struct Collection {
  std::mutex lock;
  std::unique_ptr<platform::os::DynamicLibrary> library;  // under lock
  SetFrameInput set_frame_input = nullptr;                 // under lock
  // Atomic rather than under the lock, so a window reading it does not wait while a library is
  // being loaded.
  std::atomic<CollectionScopeEntry> scope_entry{nullptr};
};

// Goes with the plug-in's library; the engine has released Tamsin by then.
Collection& TheCollection() {
  static Collection collection;
  return collection;
}

void Log(const std::string& text) {
  MediaStreamEngine::GetInstance().Log(0, text);
}

// Does what the SetVideoData export does.
void OnCollectionVideoFrame(uint8_t* y, uint8_t* u, uint8_t* v, int y_stride, int u_stride,
                            int v_stride, int width, int height) {
  // A refused frame is dropped silently, since the callback has no return value.
  if (!IsReadableExternalFrame(y, u, v, y_stride, u_stride, v_stride, width, height))
    return;
  MediaStreamEngine::GetInstance().PushExternalVideo(y, u, v, y_stride, u_stride, v_stride, width,
                                                     height);
}

}  // namespace

std::string GetCollectionPath(const std::string& module_path) {
  const size_t live = module_path.find("/live/");
  const std::string root = live == std::string::npos ? module_path : module_path.substr(0, live);
  return root + "/Tamsin/1.0.0.0/libTamsin.so";
}

void OnCallMethod_LiveLoadCollectionEntry(const std::string&,
                                          zarn::extension::IExtensionMethodCallback* callback) {
  Collection& collection = TheCollection();
  std::unique_lock<std::mutex> lock(collection.lock);
  // A repeated call skips the load but looks the symbols up again and installs the same callback
  // once more.
  if (!collection.library) {
    std::string error;
    if (platform::os::DynamicLibrary::Load(GetCollectionPath(GetModulePathA()),
                                           &collection.library, &error) != 0) {
      // The mutex is not recursive: a page callback that came back into this object with the lock
      // held would deadlock, so the lock goes before the answer.
      lock.unlock();
      Log("loadlibrary failed (Tamsin)");
      return scaffold::AnswerFailure(callback, 0, "");
    }
  }
  auto set_frame_input = reinterpret_cast<SetFrameInput>(
      collection.library->GetSymbol("set_video_data_output_entry_callback"));
  if (!set_frame_input) {
    lock.unlock();
    Log("not found function [set_video_data_output_entry_callback]");
    return scaffold::AnswerFailure(callback, 3, "");
  }
  // Kept so that ReleaseCollectionLibrary can pass null through the same function.
  collection.set_frame_input = set_frame_input;
  // Called under the lock, which keeps the library loaded meanwhile; the
  // frame input takes no lock of this object.
  set_frame_input(&OnCollectionVideoFrame);
  Log("found function [set_video_data_output_entry_callback]");
  // This symbol is optional: without it the call still succeeds and the kept entry is unchanged.
  if (auto scope = reinterpret_cast<CollectionScopeEntry>(
          collection.library->GetSymbol("set_scope_2_collection"))) {
    Log("found function [set_scope_2_collection]");
    collection.scope_entry = scope;
  }
  lock.unlock();
  scaffold::AnswerSuccess(callback, "");
}

void OnCallMethod_RtcLoadCollectionEntry(const std::string&,
                                         zarn::extension::IExtensionMethodCallback* callback) {
  using FrameSink = void (*)(uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int, float, int,
                             int, int);
  using GetFrameSink = FrameSink (*)();
  Collection& collection = TheCollection();
  std::unique_lock<std::mutex> lock(collection.lock);
  if (!collection.library) {
    std::string error;
    if (platform::os::DynamicLibrary::Load(GetCollectionPath(GetModulePathA()),
                                           &collection.library, &error) != 0) {
      lock.unlock();
      Log("loadlibrary failed (Tamsin)");
      return scaffold::AnswerFailure(callback, 3, "");
    }
  }
  auto get_sink = reinterpret_cast<GetFrameSink>(
      collection.library->GetSymbol("get_video_data_input_entry_callback"));
  // Answers 3, as a failed load does here; the live method answers 0 for a failed load.
  if (!get_sink) {
    lock.unlock();
    Log("not found function [get_video_data_input_entry_callback]");
    return scaffold::AnswerFailure(callback, 3, "");
  }
  Log("found function [get_video_data_input_entry_callback]");
  const FrameSink sink = get_sink();
  lock.unlock();
  // Stays empty when Tamsin returns no sink, and is handed on even then.
  RtcFrameSink entry;
  if (sink) {
    // The library stays loaded until the engine's uninitialisation, which
    // ends the RTC capture manager, and so the sink, first.
    entry = [sink](const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                   int u_stride, int v_stride, int width, int height, float frame_rate, int a,
                   int b, int c) {
      sink(const_cast<uint8_t*>(y), const_cast<uint8_t*>(u), const_cast<uint8_t*>(v), y_stride,
           u_stride, v_stride, width, height, frame_rate, a, b, c);
    };
  }
  // The sink is not stored in Collection; with no manager in use it is dropped and the page still
  // gets success.
  if (std::shared_ptr<RtcCaptureManager> manager =
          MediaStreamEngine::GetInstance().RtcCaptureManagerInUse())
    manager->SetFrameSink(std::move(entry));
  scaffold::AnswerSuccess(callback, "");
}

CollectionScopeEntry KeptCollectionScopeEntry() {
  return TheCollection().scope_entry.load();
}

void ReleaseCollectionLibrary() {
  Collection& collection = TheCollection();
  std::lock_guard<std::mutex> lock(collection.lock);
  collection.scope_entry = nullptr;
  // Null when only the RTC method loaded the library, as that one installs no frame input.
  if (collection.set_frame_input)
    collection.set_frame_input(nullptr);
  collection.set_frame_input = nullptr;
  collection.library.reset();
}

}  // namespace lumeth
