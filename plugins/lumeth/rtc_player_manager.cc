/*
 * Keeps the RTC players in one table by id and answers the page when it creates or destroys one. A
 * creation checks its parameters, looks for a player with the same renderid, builds a wrap without
 * the table's lock and then enters it, where the renderid is checked again. A removal first takes
 * the row and the registered id out, then stops and destroys the player. |lock_| guards the table
 * and |closed_|; it is let go before an operation lock is taken, so a long operation on one player
 * does not hold up lookups of the others.
 */
#include "plugins/lumeth/rtc_player_manager.h"

#include <utility>
#include <vector>

#include <json/json.h>

#include "platform/base/shown_text.h"
#include "plugins/lumeth/live_player_wrap.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/media_records_json.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/rtc_player_call.h"
#include "plugins/lumeth/rtc_player_wrap.h"
#include "plugins/lumeth/snapshot_files.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
using namespace rtc_player;

RtcPlayerManager::RtcPlayerManager() {
  Log(0, "[RtcPlayerManager::RtcPlayerManager]");
}

RtcPlayerManager::~RtcPlayerManager() {
  UnInit();
  Log(0, "[RtcPlayerManager::~RtcPlayerManager]");
}

// Hands out a shared reference, so a caller's wrap outlives a removal of its row. Null for an
// unknown id, which PlayerCall::Open turns into the refusal.
std::shared_ptr<RtcPlayerWrap> RtcPlayerManager::Find(int id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = infoMap_.find(id);
  return it == infoMap_.end() ? nullptr : it->second;
}

size_t RtcPlayerManager::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return infoMap_.size();
}

namespace {

// The answer to a creation: {"ret": 0, "id": <id>}.
std::string CreationAnswer(int id) {
  Json::Value answer(Json::objectValue);
  answer["ret"] = 0;
  answer["id"] = id;
  return StyledJson(answer);
}

// The window's place under "pos": four integers make a window (|*has_place|),
// anything else none. False for a place beyond what a screen can be.
bool ReadPlace(const PageParams& p, bool* has_place, int* x, int* y, int* width, int* height) {
  // isObject() has to be tested first, as jsoncpp does not allow a lookup by name in a string or a
  // number. {"x": 0, "y": 0, "width": 640, "height": 360} makes a window; {} makes none and still
  // succeeds.
  const Json::Value& pos = p.value()["pos"];
  *has_place = pos.isObject() && pos["x"].isInt() && pos["y"].isInt() && pos["width"].isInt() &&
               pos["height"].isInt();
  if (!*has_place)
    return true;
  // Written out and parsed again so that the range-checking readers of PageParams work on the
  // nested object.
  PageParams place(Json::FastWriter().write(pos));
  return place.Coordinate("x", x) && place.Coordinate("y", y) && place.Size("width", width) &&
         place.Size("height", height);
}

}  // namespace

// Scans the rows, as the table is keyed by id; |*id| is left alone when none matches. The answer
// can be outdated once the lock is released, so EnterPlayer repeats the test.
bool RtcPlayerManager::IdOfRenderId(const std::string& renderid, int* id) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& entry : infoMap_) {
    const std::string existing = entry.second->renderid();
    if (existing == renderid) {
      Log(0, "[RtcPlayerManager::onCreateRtcPlayer],RenderID the same input: " + renderid +
                 " source: " + existing);
      *id = entry.first;
      return true;
    }
  }
  return false;
}

// Enters |wrap| and returns empty text, or leaves the table alone and returns why: kClosed, or the
// creation answer of the player that already has the renderid. Test and insertion share one hold
// of the lock, so two creations cannot both enter one renderid.
std::string RtcPlayerManager::EnterPlayer(const std::shared_ptr<RtcPlayerWrap>& wrap) {
  const std::string renderid = wrap->renderid();
  std::shared_ptr<RtcPlayerWrap> replaced;
  std::string raced;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : infoMap_) {
      if (entry.second->renderid() == renderid)
        raced = CreationAnswer(entry.first);
    }
    // Comes after the scan so that a closed table wins over a matching renderid.
    if (closed_)
      raced = kClosed;
    if (raced.empty()) {
      // A row with the same id, which a preset id can meet, is moved out here and shut down after
      // the lock is released.
      auto it = infoMap_.find(wrap->id());
      if (it != infoMap_.end())
        replaced = std::move(it->second);
      infoMap_[wrap->id()] = wrap;
      // Under the table's lock, as its removals are: a destroy racing this
      // creation leaves no row.
      if (!MediaIdRegistry::Instance().Add(wrap->id(), "player"))
        Log(3, "[RtcPlayerManager::onCreateRtcPlayer] media id registry full, id not registered: " +
                   std::to_string(wrap->id()));
    }
  }
  if (replaced) {
    std::lock_guard<std::mutex> op_lock(replaced->op_lock());
    replaced->Stop();
    replaced->Destroy();
  }
  return raced;
}

void RtcPlayerManager::CreateRtcPlayer(const std::string& params,
                                       Callback* callback,
                                       int preset_id) {
  LogParams("CreateRtcPlayer", params);
  PageParams p(params);
  std::string renderid;
  bool has_place = false;
  int x = 0, y = 0, width = 0, height = 0;
  if (!(p.ok() && p.value().isMember("pos") && p.String("renderid", &renderid)) ||
      renderid.empty() || !ReadPlace(p, &has_place, &x, &y, &width, &height)) {
    Log(0, "[RtcPlayerManager::onCreateRtcPlayer],param error:parram:");
    return Refuse(callback);
  }
  // Held until its objects are in the table or destroyed: the SDK may not go
  // meanwhile.
  const SdkCreation creation;
  if (!creation.entered())
    return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
  int existing = 0;
  if (IdOfRenderId(renderid, &existing))
    return scaffold::AnswerSuccess(callback, CreationAnswer(existing));
  // Taken after the renderid lookup, so a repeated creation gets its existing id even when no
  // place is left. size() takes |lock_|, which must not be held here.
  const ObjectPlace place(bound_, [this] { return size(); });
  if (!place.taken()) {
    Log(0, "[RtcPlayerManager::onCreateRtcPlayer],param error:more than " +
               std::to_string(kMaxRtcPlayers) + " players");
    return Refuse(callback);
  }
  int id;
  if (preset_id != 0) {
    id = preset_id;
    RaiseMediaObjectId(preset_id);
  } else {
    id = NextMediaObjectId();
  }
  auto wrap = std::make_shared<RtcPlayerWrap>();
  Log(0, "[RtcPlayerWrap::CreateRtcPlayer] params: " + platform::base::ShownText(params));
  // Without a window the wrap is entered with no SDK object made here.
  if (has_place)
    wrap->CreateRtcPlayer(x, y, width, height);
  // The id and renderid must be set before EnterPlayer, which reads both and makes the wrap
  // visible to other threads.
  wrap->set_class_type(p.LooseInt("classType"));
  wrap->set_id(id);
  wrap->SetRenderId(renderid);
  const std::string raced = EnterPlayer(wrap);
  // This wrap never reached the table, so nothing else would destroy it. If ids 5 and 6 are
  // created for one renderid and 5 enters first, the second caller is answered with id 5.
  if (!raced.empty()) {
    {
      std::lock_guard<std::mutex> op_lock(wrap->op_lock());
      wrap->Destroy();
    }
    if (raced == kClosed)
      return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    return scaffold::AnswerSuccess(callback, raced);
  }
  const std::string text = CreationAnswer(id);
  Log(0, "[RtcPlayerManager::onCreateRtcPlayer] ret_params_str: " + text);
  scaffold::AnswerSuccess(callback, text);
}

void RtcPlayerManager::PlayDestroy(const std::string& params, Callback* callback) {
  PageParams p(params);
  int id = 0;
  if (!p.Int("id", &id))
    return ParamsFailure(callback, params);
  std::shared_ptr<RtcPlayerWrap> wrap;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = infoMap_.find(id);
    if (it == infoMap_.end())
      return Refuse(callback);
    wrap = std::move(it->second);
    infoMap_.erase(it);
    MediaIdRegistry::Instance().Remove(id);
  }
  // Waits for an operation still running on this player. Declared after |wrap|, so the lock is
  // released before the last reference can go.
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  const bool had_player = wrap->player() != nullptr;
  if (had_player)
    wrap->Stop();
  // A player without an SDK object is answered with the refusal, though its row is already gone.
  BoolAnswer(callback, had_player);
  wrap->Destroy();
}

void RtcPlayerManager::UnInit() {
  std::vector<std::shared_ptr<RtcPlayerWrap>> wraps;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Set in the same hold that empties the table, so a creation still under way is turned away by
    // EnterPlayer instead of adding a row afterwards. A second run, as from the destructor, finds
    // no rows.
    closed_ = true;
    for (auto& entry : infoMap_) {
      wraps.push_back(std::move(entry.second));
      MediaIdRegistry::Instance().Remove(entry.first);
    }
    Log(0, "RtcPlayerManager::uninit:[infoMap_.clear()] begin");
    infoMap_.clear();
    Log(0, "RtcPlayerManager::uninit:[infoMap_.clear()] end");
  }
  for (const auto& wrap : wraps) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    Log(0, "RtcPlayerManager::uninit:[Stop] begin");
    wrap->Stop();
    Log(0, "RtcPlayerManager::uninit:[destory] begin");
    wrap->Destroy();
    Log(0, "RtcPlayerManager::uninit:[StopPreview] end,[StopPush] end, [destory] end");
  }
}

}  // namespace lumeth
