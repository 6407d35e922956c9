// What the live and the RTC capture managers do alike with their tables: the
// entry of a capturer id, the renderid answers, and the steps of creation,
// configuration, look-up, renaming, shutdown and the close rule
// (capture_windows.h). Each function says which of the manager's locks its
// caller holds; |manager| names the manager in the log lines
// ("LiveCaptureManager").
#ifndef PLUGINS_LUMETH_CAPTURE_ENTRIES_H_
#define PLUGINS_LUMETH_CAPTURE_ENTRIES_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include <json/json.h>

#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/capture_windows.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/scaffold/method_answer.h"
#include "zarn/extension/extension_callbacks.h"

class QWidget;

namespace lumeth {

template <class WrapType, class WidgetType>
struct CaptureEntry {
  using Wrap = WrapType;
  using Widget = WidgetType;
  Widget* widget = nullptr;
  std::shared_ptr<Wrap> capture;
  std::string source;
  // The entry has no capturer of its own (a camera source without a camera).
  bool noCapturer = false;
};

// The creation answer of each renderid.
using RenderIdAnswers = std::map<std::string, std::string>;

namespace capture_entries {

inline void Log(int level, const std::string& text) {
  MediaStreamEngine::GetInstance().Log(level, text);
}

// Takes the renderid lock: answers a creation whose renderid has a capturer
// already with that capturer's answer. False when it has none.
inline bool AnswerExistingRenderId(std::mutex& renderid_lock,
                                   const RenderIdAnswers& answers,
                                   const std::string& renderid,
                                   const std::string& manager,
                                   zarn::extension::IExtensionMethodCallback* callback) {
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(renderid_lock);
    auto it = answers.find(renderid);
    if (it == answers.end())
      return false;
    answer = it->second;
  }
  Log(0, "[" + manager + "::CreateCapturer] renderid exist: " + answer);
  scaffold::AnswerSuccess(callback, answer);
  return true;
}

// Under the wrap's operation lock: config.json's camera sizes and bit rate
// for a new camera capturer. |extra| ends each call (the RTC wraps take an
// answer callback there). The sizes pass the pixel budget like a page's: a
// setting it refuses is not told to the SDK (one log line).
template <class Wrap, class... Extra>
void ApplyCameraConfig(Wrap* wrap, Extra... extra) {
  const MediaConfig& config = MediaConfig::Instance();
  if (config.cameraWidth() != -1 && config.cameraHeight() != -1 && config.cameraFps() != -1) {
    wrap->SetCameraParam(config.cameraCapWidth(), config.cameraCapHeight(), config.cameraCapFps(),
                         extra...);
    wrap->SetEncodeParam(config.cameraWidth(), config.cameraHeight(), config.cameraFps(), extra...);
  }
  if (config.cameraBitrate() != -1)
    wrap->SetBitRate(config.cameraBitrate(), extra...);
}

// Whether config.json gives the screen's size and rate.
inline bool HasScreenConfig() {
  const MediaConfig& config = MediaConfig::Instance();
  return config.screenWidth() != -1 && config.screenHeight() != -1 && config.screenFps() != -1;
}

// Under the wrap's operation lock: config.json's screen scope, from (2, 2),
// encode size and bit rate for a new screen capturer, within the pixel
// budget as above.
template <class Wrap, class... Extra>
void ApplyScreenConfig(Wrap* wrap, Extra... extra) {
  const MediaConfig& config = MediaConfig::Instance();
  if (HasScreenConfig()) {
    const int width = config.screenWidth(), height = config.screenHeight();
    wrap->SetScope(2, 2, width, height, config.screenFps(), extra...);
    wrap->SetEncodeParam(width, height, config.screenFps(), extra...);
  }
  if (config.screenBitrate() != -1)
    wrap->SetBitRate(config.screenBitrate(), extra...);
}

// No lock: the answer of a creation that made no capturer, with its id.
inline void AnswerFailedCreation(int id,
                                 const std::string& manager,
                                 zarn::extension::IExtensionMethodCallback* callback) {
  Json::Value answer(Json::objectValue);
  answer["ret"] = -1;
  answer["id"] = id;
  const std::string text = StyledJson(answer);
  Log(0, "[" + manager + "::CreateCapturer] ret_params_str: " + text);
  scaffold::AnswerFailure(callback, -1, text);
}

// The table lock: the media id registry's row of a capturer entering the
// table. Its entries leave through TakeOutEntry and TakeAllEntries, which
// remove the row under the same lock.
inline void RegisterCapturerId(int id) {
  if (!MediaIdRegistry::Instance().Add(id, "capturer"))
    Log(3, "[CaptureManager] media id registry full, id not registered: " + std::to_string(id));
}

// Both locks: enters a creation's capturer under |id| and, when |camera_id|
// is not 0, the camera of a screen with camera under it.
template <class Entry>
void EnterCreatedEntries(std::map<int, Entry>* table,
                         int id,
                         typename Entry::Widget* widget,
                         const std::shared_ptr<typename Entry::Wrap>& wrap,
                         const std::string& source,
                         int camera_id,
                         const std::shared_ptr<typename Entry::Wrap>& camera,
                         bool camera_missing) {
  Entry& entry = (*table)[id];
  entry.widget = widget;
  entry.capture = wrap;
  entry.source = source;
  entry.noCapturer = false;
  RegisterCapturerId(id);
  if (camera_id != 0) {
    Entry& camera_entry = (*table)[camera_id];
    camera_entry.capture = camera;
    camera_entry.source = source;
    camera_entry.noCapturer = camera_missing;
    RegisterCapturerId(camera_id);
  }
}

// What one creation made: the capturer under |id| with its window (null for
// none), and the camera of a screen with camera under |camera_id| (0 for
// none; |camera_missing| when there was no camera to make it of).
template <class Entry>
struct Creation {
  int id = 0;
  typename Entry::Widget* widget = nullptr;
  std::shared_ptr<typename Entry::Wrap> wrap;
  std::string source;
  int camera_id = 0;
  std::shared_ptr<typename Entry::Wrap> camera;
  bool camera_missing = false;
};

enum class Entered { kEntered, kRaced, kClosed };

// Takes the renderid lock, then the table lock: enters |made| with |text| as
// the answer of |renderid|. kRaced, with that answer in |raced|, when another
// call made the renderid's capturer meanwhile (one capturer per renderid,
// and both calls give its answer); kClosed when the manager was shut down
// meanwhile (the SDK is about to go, and nothing would destroy these
// capturers before it). Nothing is entered then.
template <class Entry>
Entered EnterCreation(std::mutex& renderid_lock,
                      RenderIdAnswers* answers,
                      std::mutex& table_lock,
                      std::map<int, Entry>* table,
                      const bool& closed,
                      const std::string& renderid,
                      const std::string& text,
                      const Creation<Entry>& made,
                      std::string* raced) {
  std::lock_guard<std::mutex> renderid_guard(renderid_lock);
  auto it = answers->find(renderid);
  std::lock_guard<std::mutex> table_guard(table_lock);
  if (closed)
    return Entered::kClosed;
  if (it != answers->end()) {
    *raced = it->second;
    return Entered::kRaced;
  }
  (*answers)[renderid] = text;
  EnterCreatedEntries(table, made.id, made.widget, made.wrap, made.source, made.camera_id,
                      made.camera, made.camera_missing);
  return Entered::kEntered;
}

// No lock: the answer of a creation EnterCreation did not enter, once what
// it made is closed.
inline void AnswerUnentered(Entered entered,
                            const std::string& raced,
                            const std::string& manager,
                            zarn::extension::IExtensionMethodCallback* callback) {
  if (entered == Entered::kClosed)
    return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
  Log(0, "[" + manager + "::CreateCapturer] renderid exist: " + raced);
  scaffold::AnswerSuccess(callback, raced);
}

// No lock: what a creation made and did not enter, for the close rule.
template <class Entry>
std::vector<Entry> CreatedEntries(typename Entry::Widget* widget,
                                  const std::shared_ptr<typename Entry::Wrap>& wrap,
                                  const std::shared_ptr<typename Entry::Wrap>& camera) {
  std::vector<Entry> entries(2);
  entries[0].widget = widget;
  entries[0].capture = wrap;
  entries[1].capture = camera;
  return entries;
}

// The locks of |answers| (when given) and |table|: moves |id|'s entry into
// |out| and drops its renderid answer and its registry row.
template <class Entry>
void TakeOutEntry(std::map<int, Entry>* table,
                  RenderIdAnswers* answers,
                  int id,
                  std::vector<Entry>* out) {
  auto it = table->find(id);
  if (it == table->end())
    return;
  if (answers && it->second.capture && !it->second.noCapturer)
    answers->erase(it->second.capture->renderid());
  out->push_back(std::move(it->second));
  table->erase(it);
  MediaIdRegistry::Instance().Remove(id);
}

// The renderid lock: the answer of |from| becomes that of |to|.
inline void MoveRenderIdAnswer(RenderIdAnswers* answers,
                               const std::string& from,
                               const std::string& to) {
  auto old = answers->find(from);
  if (old == answers->end())
    return;
  std::string answer = std::move(old->second);
  answers->erase(old);
  (*answers)[to] = std::move(answer);
}

// The table lock: moves every entry into |out| and drops their registry
// rows, with the shutdown's log lines.
template <class Entry>
void TakeAllEntries(std::map<int, Entry>* table,
                    const std::string& manager,
                    std::vector<Entry>* out) {
  for (auto& entry : *table) {
    out->push_back(std::move(entry.second));
    MediaIdRegistry::Instance().Remove(entry.first);
  }
  Log(0, manager + "::UnInit:[infoMap_.clear()] begin");
  table->clear();
  Log(0, manager + "::UnInit:[infoMap_.clear()] end");
}

// Takes the table lock: whether |id| is in the table; |usable| gets its
// usable capturer.
template <class Entry>
bool LookupEntry(std::mutex& table_lock,
                 const std::map<int, Entry>& table,
                 int id,
                 std::shared_ptr<typename Entry::Wrap>* usable) {
  std::lock_guard<std::mutex> lock(table_lock);
  auto it = table.find(id);
  if (it == table.end())
    return false;
  if (!it->second.noCapturer)
    *usable = it->second.capture;
  return true;
}

// Takes the table lock: the window of |id|, or null.
template <class Entry>
typename Entry::Widget* WidgetOfEntry(std::mutex& table_lock,
                                      const std::map<int, Entry>& table,
                                      int id) {
  std::lock_guard<std::mutex> lock(table_lock);
  auto it = table.find(id);
  return it == table.end() ? nullptr : it->second.widget;
}

// No lock held; takes the table lock: the windows still in |table| let go,
// on the GUI thread, of the capturers of |entries| taken out of it. A camera
// destroyed while its screen's window stays open is let go of before it is
// stopped.
template <class Entry>
void ReleaseFromOpenWindows(std::mutex& table_lock,
                            const std::map<int, Entry>& table,
                            const std::vector<Entry>& entries) {
  using Widget = typename Entry::Widget;
  std::vector<typename Entry::Wrap*> going;
  for (const Entry& entry : entries) {
    if (entry.capture)
      going.push_back(entry.capture.get());
  }
  std::vector<QPointer<Widget>> windows;
  {
    std::lock_guard<std::mutex> lock(table_lock);
    for (const auto& entry : table) {
      if (entry.second.widget)
        windows.emplace_back(entry.second.widget);
    }
  }
  if (going.empty() || windows.empty())
    return;
  platform::gui_thread::RunTaskAndWait([&] {
    for (const QPointer<Widget>& window : windows) {
      if (!window)
        continue;
      for (typename Entry::Wrap* capture : going) {
        if (window->camera_capturer() == capture)
          window->ReleaseCamera();
      }
    }
  });
}

enum class CloseStep { kStopPreview, kStopPush, kDestroy };

// No lock: steps 2 and 3 of the close rule for entries taken out of a
// table. |stop(wrap, step)| makes the wrap's SDK call of each step, under
// the wrap's operation lock.
template <class Entry, class Stop>
void CloseCaptureEntries(std::vector<Entry>* entries,
                         bool at_shutdown,
                         const std::string& manager,
                         Stop stop) {
  std::vector<QWidget*> windows;
  for (Entry& entry : *entries) {
    if (entry.widget)
      windows.push_back(entry.widget);
    entry.widget = nullptr;
  }
  CloseCaptureWindows(windows, !at_shutdown);
  for (Entry& entry : *entries) {
    if (!entry.capture || entry.noCapturer)
      continue;
    std::lock_guard<std::mutex> op_lock(entry.capture->op_lock());
    if (at_shutdown)
      Log(0, manager + "::UnInit:[StopPreview] begin");
    stop(*entry.capture, CloseStep::kStopPreview);
    if (at_shutdown)
      Log(0, manager + "::UnInit:[StopPush] begin");
    stop(*entry.capture, CloseStep::kStopPush);
    if (at_shutdown)
      Log(0, manager + "::UnInit:[destory] begin");
    stop(*entry.capture, CloseStep::kDestroy);
    if (at_shutdown)
      Log(0, manager + "::UnInit:[StopPreview] end,[StopPush] end, [destory] end");
  }
  entries->clear();
}

}  // namespace capture_entries
}  // namespace lumeth

#endif  // PLUGINS_LUMETH_CAPTURE_ENTRIES_H_
