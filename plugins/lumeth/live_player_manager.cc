/*
 * Makes, renames and destroys live players, keeping two tables in step under one lock: the players
 * by id, and the creation answers by renderid. A creation builds its wrap outside that lock and
 * enters it last, so a rival creation or a shutdown may come in between and is looked for again at
 * entry. Removal runs the other way: out of the tables first, then stopped and destroyed under the
 * wrap's own operation lock.
 */
#include "plugins/lumeth/live_player_manager.h"

#include <utility>
#include <vector>

#include <json/json.h>

#include "platform/base/shown_text.h"
#include "plugins/lumeth/live_player_call.h"
#include "plugins/lumeth/live_player_wrap.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

// Escaping comes before the quotes go on, so a quote or a backslash in a value, as in a Windows
// log path, cannot end the string early.
std::string Quoted(const std::string& value) {
  return "\"" + scaffold::EscapeJsonText(value) + "\"";
}

}  // namespace

using namespace live_player;

// Numbers are sent as strings too: a sample rate of 48000 becomes "sampleRate": "48000".
std::string BuildReportConfig() {
  const MediaConfig& config = MediaConfig::Instance();
  return "{" + Quoted("appId") + ": " + Quoted(config.appId()) + ", " + Quoted("sampleRate") +
         ": " + Quoted(std::to_string(config.sampleRate())) + ", " + Quoted("channelNum") + ": " +
         Quoted(std::to_string(config.channelNum())) + ", " + Quoted("confId") + ": " +
         Quoted(config.confId()) + ", " + Quoted("userId") + ": " + Quoted(config.userId()) + ", " +
         Quoted("userName") + ": " + Quoted(config.userName()) + "," + Quoted("logPath") + ": " +
         Quoted(config.logPath()) + "," + Quoted("delayShiftTime") + ": " +
         Quoted(std::to_string(config.delayShiftTime())) + "," + Quoted("rtcReportServerUrl") +
         ": " + Quoted(config.reportSrvUrl()) + "}";
}

LivePlayerManager::LivePlayerManager() {
  Log(0, "[LivePlayerManager::LivePlayerManager]");
  MediaWrap::GetInstance().initialize(BuildReportConfig());
}

// After an earlier DestroyAll the tables are empty, and this second call destroys nothing.
LivePlayerManager::~LivePlayerManager() {
  DestroyAll();
  Log(0, "[LivePlayerManager::~LivePlayerManager]");
}

// Gives a shared pointer, so the wrap outlives a DestroyPlayer on another thread. Its SDK object
// may be gone by the time the caller has the operation lock, which is why operations test player()
// for null.
std::shared_ptr<LivePlayerWrap> LivePlayerManager::Find(int id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = players_.find(id);
  return it == players_.end() ? nullptr : it->second;
}

size_t LivePlayerManager::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return players_.size();
}

// The answer may be out of date once the lock is released, so EnterPlayer repeats the lookup.
// |answer| is left alone on false.
bool LivePlayerManager::RenderIdAnswer(const std::string& renderid, std::string* answer) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = renderids_.find(renderid);
  if (it == renderids_.end())
    return false;
  *answer = it->second;
  return true;
}

LivePlayerManager::Entered LivePlayerManager::EnterPlayer(
    const std::shared_ptr<LivePlayerWrap>& wrap,
    const std::string& answer,
    std::string* raced) {
  const std::string renderid = wrap->renderid();
  std::shared_ptr<LivePlayerWrap> replaced;
  {
    // The checks and both insertions share one hold of the lock; with a gap between them, two
    // creations could each enter a player for one renderid.
    std::lock_guard<std::mutex> lock(lock_);
    // Shut down meanwhile: the SDK is about to go, and nothing would destroy
    // this player before it.
    if (closed_)
      return Entered::kClosed;
    auto it = renderids_.find(renderid);
    if (it != renderids_.end()) {
      // Another call made this renderid's player meanwhile: one player per
      // renderid, and both calls give its answer.
      *raced = it->second;
      return Entered::kRaced;
    }
    // A new id gets an empty slot, so |replaced| stays null; a preset id still in use hands its
    // old player over for destruction below.
    auto& slot = players_[wrap->id()];
    replaced = std::move(slot);
    slot = wrap;
    renderids_[renderid] = answer;
  }
  // Done after releasing the table lock: waiting here for an operation on the old player would
  // otherwise hold up every Find.
  if (replaced) {
    std::lock_guard<std::mutex> op_lock(replaced->op_lock());
    replaced->Stop();
    replaced->Destroy();
  }
  return Entered::kEntered;
}

// A known renderid is a success that makes nothing: if "a" was created as id 7, creating "a" again
// answers the text with id 7 and ignores the new position and size.
void LivePlayerManager::CreatePlayer(const std::string& params, Callback* callback, int preset_id) {
  const std::string op = "CreatePlayer";
  Log(0, kPrefix + op + "] params: " + platform::base::ShownText(params));
  PageParams p(params);
  int x = 0, y = 0, width = 0, height = 0;
  std::string renderid;
  if (!(p.Coordinate("x", &x) && p.Coordinate("y", &y) && p.Size("width", &width) &&
        p.Size("height", &height) && p.String("renderid", &renderid))) {
    return Fail(callback, 2, ParamError(op));
  }
  // Held until its objects are in the table or destroyed: the SDK may not go
  // meanwhile.
  const SdkCreation creation;
  if (!creation.entered())
    return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
  std::string answer;
  if (RenderIdAnswer(renderid, &answer)) {
    Log(0, kPrefix + op + "] renderid exist: " + answer);
    return scaffold::AnswerSuccess(callback, answer);
  }
  // Kept until the function returns, which is after size() has begun to count the new player.
  const ObjectPlace place(bound_, [this] { return size(); });
  if (!place.taken())
    return Fail(callback, 2, ParamError(op) + " more than " + std::to_string(kMaxLivePlayers) +
                                 " players");
  auto wrap = std::make_shared<LivePlayerWrap>();
  if (!wrap->CreateLivePlayer(x, y, width, height))
    return Fail(callback, -1, kPrefix + op + "]  create player error");
  int id = preset_id;
  if (preset_id != 0)
    RaiseMediaObjectId(preset_id);
  else
    id = NextMediaObjectId();
  wrap->set_id(id);
  Json::Value object(Json::objectValue);
  object["id"] = id;
  answer = StyledJson(object);
  // Must precede EnterPlayer, which reads the renderid back from the wrap for its table key.
  wrap->SetRenderId(renderid);
  std::string raced;
  const Entered entered = EnterPlayer(wrap, answer, &raced);
  if (entered != Entered::kEntered) {
    // This wrap never reached the tables and never played, so it is destroyed here without a Stop.
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->Destroy();
    if (entered == Entered::kClosed)
      return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    Log(0, kPrefix + op + "] renderid exist: " + raced);
    return scaffold::AnswerSuccess(callback, raced);
  }
  Log(0, kPrefix + op + "] ret_params_str: " + answer);
  scaffold::AnswerSuccess(callback, answer);
}

void LivePlayerManager::DestroyPlayer(const std::string& params, Callback* callback) {
  const std::string op = "DestroyPlayer";
  Log(0, kPrefix + op + "] params: " + platform::base::ShownText(params));
  PageParams p(params);
  int id = 0;
  if (!p.Int("id", &id))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LivePlayerWrap> wrap;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = players_.find(id);
    if (it != players_.end()) {
      wrap = std::move(it->second);
      players_.erase(it);
      // Forgetting the renderid along with the id lets a later creation make a new player instead
      // of answering the dead id.
      renderids_.erase(wrap->renderid());
    }
  }
  if (!wrap)
    return Fail(callback, 2, kPrefix + op + "] id not found");
  {
    // Waits for a running operation to finish. The scope ends before wrap.reset(), since the mutex
    // belongs to the wrap and must not be destroyed while locked.
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->Stop();
    wrap->Destroy();
  }
  wrap.reset();
  scaffold::AnswerSuccess(callback, "");
}

void LivePlayerManager::SetPlayerRenderId(const std::string& params, Callback* callback) {
  const std::string op = "SetPlayerRenderId";
  Log(0, kPrefix + op + "] params: " + platform::base::ShownText(params));
  PageParams p(params);
  int id = 0;
  std::string renderid;
  if (!(p.Int("id", &id) && p.String("renderid", &renderid)))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LivePlayerWrap> wrap;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = players_.find(id);
    if (it != players_.end()) {
      wrap = it->second;
      // The old renderid must be read before SetRenderId overwrites it. Renaming "a" to "b" moves
      // the answer: creating "b" then gives this player's id, and "a" is free again.
      auto old = renderids_.find(wrap->renderid());
      if (old != renderids_.end()) {
        std::string answer = std::move(old->second);
        renderids_.erase(old);
        renderids_[renderid] = std::move(answer);
      }
      // Takes the wrap's frame lock inside the table lock; code that nests the two the other way
      // round could deadlock with this.
      wrap->SetRenderId(renderid);
    }
  }
  if (!wrap)
    return Fail(callback, 2, NotFound(op));
  scaffold::AnswerSuccess(callback, "");
}

void LivePlayerManager::DestroyAll() {
  std::map<int, std::shared_ptr<LivePlayerWrap>> players;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Set in the same hold as the swap, so a creation either entered earlier and is destroyed
    // below, or finds closed_ and destroys its own player.
    closed_ = true;
    players.swap(players_);
    renderids_.clear();
  }
  for (auto& entry : players) {
    std::lock_guard<std::mutex> op_lock(entry.second->op_lock());
    entry.second->Stop();
    entry.second->Destroy();
  }
}

}  // namespace lumeth
