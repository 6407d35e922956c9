/*
 * Runs two player slots, so that one file can load while another plays. Public calls take
 * ops_mutex_ and act on the slot current_ points to; starting a file moves current_ to the other
 * slot and re-creates the one left behind. switch_marker_ is 0 or 1 while the main or backup slot
 * plays, and -1 after set-up, a stop or the end of a file. Together with a slot's preplaying mark
 * it decides which callbacks reach the listener. Callbacks stay off ops_mutex_, because a player
 * is destroyed under that mutex and the destruction waits for them.
 */
#include "plugins/orvath/player_manager.h"

#include <cmath>

CPlayerManager::CPlayerManager(PlayerManagerListener* listener) : listener_(listener) {
  // The library hands a callback nothing but its slot, so the slot must lead back to the manager.
  main_.manager = this;
  backup_.manager = this;
}

CPlayerManager::~CPlayerManager() {
  ReleasePlayers();
}

// Gives both slots fresh players but makes neither current. Until a file is started, calls such as
// Pause and SeekTo therefore return -1.
void CPlayerManager::InitPlayers() {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  current_ = nullptr;
  main_.name = "MainPlayerManager";
  backup_.name = "BackupPlayerManager";
  InitPlayer(&main_);
  InitPlayer(&backup_);
  switch_marker_ = -1;
}

// Replaces the slot's player and clears its preplaying mark. The caller holds ops_mutex_, and no
// callback may wait for that mutex or the destruction would never finish.
void CPlayerManager::InitPlayer(PlayerSlot* slot) {
  JWMediaPlayer* old = slot->player.load();
  if (old) {
    // Waits for the player's callbacks; none of them takes ops_mutex_.
    jw_destroyJWMediaPlayer(&old);
    slot->player = old;
    listener_->Log(1, "CPlayerManager::InitPlayer destroyJWMediaPlayer end, player:" + slot->name);
  }
  // The destroy call receives the address of the pointer, and what it leaves there was stored
  // back. A pointer that is still set means the old player is not gone, so no second one is
  // created over it.
  if (slot->player.load()) {
    listener_->Log(3, "CPlayerManager::InitPlayer error player:" + slot->name);
    return;
  }
  slot->preplaying = false;
  JWMediaPlayer* player = jw_createJWMediaPlayer();
  if (!player) {
    listener_->Log(3, "CPlayerManager::InitPlayer error player:" + slot->name);
    return;
  }
  // Published before the callbacks are set, so a callback always finds it.
  slot->player = player;
  player->SetStateCallback(&CPlayerManager::PlayerStateCallBack, slot);
  player->SetVideoCallback(&CPlayerManager::PlayerVideoCallBack, slot);
  listener_->Log(1, "CPlayerManager::InitPlayer successful player:" + slot->name);
}

// Can be called repeatedly, as the destructor does after an explicit release: slots without a
// player are skipped.
void CPlayerManager::ReleasePlayers() {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  for (PlayerSlot* slot : {&main_, &backup_}) {
    JWMediaPlayer* player = slot->player.load();
    if (!player)
      continue;
    player->Stop();
    jw_destroyJWMediaPlayer(&player);
    slot->player = nullptr;
  }
  current_ = nullptr;
}

// The caller holds ops_mutex_. Null means that no slot is current or that the current slot's
// player could not be created.
JWMediaPlayer* CPlayerManager::current_player() {
  return current_ ? current_->player.load() : nullptr;
}

bool CPlayerManager::has_current() {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  return current_player() != nullptr;
}

// Opens the file in the slot that is not current, which is the main one when nothing is current
// yet. The address and start are kept so that PlayNextFileLocked can tell whether this is the file
// asked for later.
int CPlayerManager::PrePlayFile(double start_ms, const std::string& url) {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  preplayed_ = true;
  preplay_url_ = url;
  preplay_start_ms_ = start_ms;
  PlayerSlot* idle = current_ == &main_ ? &backup_ : &main_;
  // A slot that already preplays holds an older file; a new player drops that load before the next
  // file is opened.
  if (idle->preplaying)
    InitPlayer(idle);
  idle->preplaying = true;
  JWMediaPlayer* player = idle->player.load();
  int result = -1;
  if (player) {
    player->SetOption("enable-accurate-seek", "1", 4);
    // The final 0 opens the file without starting it; PlayNextFileLocked passes 1 there to play at
    // once. The start goes from milliseconds to seconds, so 1500 becomes 1.5.
    result = player->Open(url.c_str(), 14, static_cast<float>(start_ms / 1000.0), 0);
  }
  listener_->Log(1, std::string("CPlayerManager::PrePlayFile ") +
                          (idle == &backup_ ? "backupplayer playfile" : "mainplayer playfile") +
                          " result:" + std::to_string(result));
  return result;
}

// Needs a pending preplay, though not of the same address: with another one, PlayNextFileLocked
// drops the preplayed file and opens |url|.
int CPlayerManager::PlayFile(double start_ms, const std::string& url, bool auto_play) {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  if (preplayed_)
    return PlayNextFileLocked(start_ms, url, auto_play);
  listener_->Log(1, "CPlayerManager::PlayFile current not preplay");
  return -1;
}

int CPlayerManager::PlayNextFile(double start_ms, const std::string& url, bool auto_play) {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  return PlayNextFileLocked(start_ms, url, auto_play);
}

// Stops the current player, decides whether the preplayed file is the one wanted, moves to the
// other slot, then plays or opens there. The caller holds ops_mutex_. Returns -2 for an empty
// address, which still stops the current player, -1 when the new slot has no player, and otherwise
// the player's own result.
int CPlayerManager::PlayNextFileLocked(double start_ms, const std::string& url, bool auto_play) {
  if (JWMediaPlayer* player = current_player())
    player->Stop();
  if (url.empty()) {
    listener_->Log(1, " filepath empty ");
    return -2;
  }
  bool start_preplayed = false;
  if (preplayed_) {
    // A preplay counts once. After this, PlayFile returns -1 until PrePlayFile is called again.
    preplayed_ = false;
    // A replay after a crash asks for the saved position, which the file
    // preplayed meanwhile (from its own start) does not stand on: that file
    // is opened again at the position, so no frame of its start (which the
    // preplaying player may still hand over) is shown.
    const bool same_start = start_ms <= 0 || std::fabs(start_ms - preplay_start_ms_) < 1;
    // A start of 0 or less accepts the preplayed file wherever it was opened. A start of 30000
    // against a preplay from 0 differs by 30000, so the file is opened anew.
    if (preplay_url_ == url && same_start)
      start_preplayed = true;
    preplay_url_.clear();
  }
  if (!start_preplayed) {
    // A file preplayed under another URL is dropped with its player: the
    // player that holds it becomes current and is re-created below.
    if (main_.preplaying) {
      // Say backup is current and main preplays another file. Backup is re-created here, main
      // becomes current, and the switch below moves to backup and re-creates main. Both slots are
      // then clean, and the new file opens in backup.
      if (current_ == &backup_)
        InitPlayer(&backup_);
      current_ = &main_;
    } else if (backup_.preplaying) {
      if (current_ == &main_)
        InitPlayer(&main_);
      current_ = &backup_;
    }
  }
  // A slot stays marked preplaying until its player is re-created: the file
  // it preplays may still be loading, and the first frame of its load would
  // otherwise reach the page (the start of a file that is to play from a
  // saved position). Only the slot that becomes current is heard at once.
  if (current_ == &main_) {
    current_ = &backup_;
    InitPlayer(&main_);
    switch_marker_ = 1;
  } else {
    // With nothing current there is no player to re-create and main is taken. PrePlayFile also
    // picks main in that case, so a file preplayed before the first playback is found here.
    if (current_ == &backup_)
      InitPlayer(&backup_);
    current_ = &main_;
    switch_marker_ = 0;
  }
  main_.preplaying = false;
  backup_.preplaying = false;
  JWMediaPlayer* player = current_player();
  if (!player)
    return -1;
  // The preplayed file is already open at its start but was not set going, so Play is enough.
  if (start_preplayed)
    return player->Play();
  player->SetOption("enable-accurate-seek", "1", 4);
  return player->Open(url.c_str(), 14, static_cast<float>(start_ms / 1000.0), auto_play ? 1 : 0);
}

// The marker goes to -1 even without a player, after which a preplaying slot's callbacks are let
// through. current_ is kept, so a later Seek or Play still reaches the same player.
int CPlayerManager::Stop() {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  switch_marker_ = -1;
  JWMediaPlayer* player = current_player();
  if (!player)
    return -1;
  const int result = player->Stop();
  listener_->Log(1, "CPlayerManager::Stop end result:" + std::to_string(result));
  return result;
}

// Callers count in milliseconds and the player in seconds: 90500 becomes 90.5.
int CPlayerManager::SeekTo(double ms) {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  JWMediaPlayer* player = current_player();
  return player ? player->Seek(static_cast<float>(ms / 1000.0)) : -1;
}

int CPlayerManager::Resume() {
  listener_->Log(1, "[CPlayerManager::Resume] do resume");
  std::lock_guard<std::mutex> lock(ops_mutex_);
  JWMediaPlayer* player = current_player();
  return player ? player->Play() : -1;
}

int CPlayerManager::Pause() {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  JWMediaPlayer* player = current_player();
  return player ? player->Pause() : -1;
}

int CPlayerManager::SetVolume(float volume) {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  JWMediaPlayer* player = current_player();
  return player ? player->SetVolume(volume) : -1;
}

int CPlayerManager::SetSpeed(float speed) {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  JWMediaPlayer* player = current_player();
  return player ? player->SetSpeed(speed) : -1;
}

int CPlayerManager::GetFrameCount() {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  JWMediaPlayer* player = current_player();
  int count = 0;
  return player ? player->GetFrameCount(&count) : -1;
}

int CPlayerManager::GetDuration() {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  JWMediaPlayer* player = current_player();
  int duration = 0;
  return player ? player->GetDuration(&duration) : -1;
}

int CPlayerManager::GetPlayablePosition() {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  JWMediaPlayer* player = current_player();
  int position = 0;
  return player ? player->GetPlayablePosition(&position) : -1;
}

float CPlayerManager::GetPosition() {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  JWMediaPlayer* player = current_player();
  int position = 0;
  return player ? player->GetPosition(&position) : -1.0f;
}

// Without a current player the result is -1 and the three outputs keep what the caller put in
// them.
int CPlayerManager::GetErrorInfo(int* error_type, std::string* text, int* error_code) {
  std::lock_guard<std::mutex> lock(ops_mutex_);
  JWMediaPlayer* player = current_player();
  return player ? player->GetErrorInfo(error_type, text, error_code) : -1;
}

// Runs inside callbacks and so reads the marker without the mutex. With marker 0 and backup
// preplaying, backup's reports are held back and main's pass; with marker -1 nothing is playing,
// and both slots are heard.
bool CPlayerManager::FromPreplayingPlayer(void* context) {
  const int marker = static_cast<PlayerSlot*>(context)->manager->switch_marker_;
  return (marker == 0 || marker == 1) && static_cast<PlayerSlot*>(context)->preplaying;
}

// The listener is given the player itself because the manager's own getters lock ops_mutex_.
// Calling them from here could block for good while InitPlayer holds the mutex and waits for this
// callback.
void CPlayerManager::PlayerStateCallBack(int state, void* context) {
  if (!context)
    return;
  auto* slot = static_cast<PlayerSlot*>(context);
  if (FromPreplayingPlayer(context)) {
    slot->manager->listener_->Log(
        1, "CPlayerManager::PlayerStateCallBack current is playing so can not preplay");
    return;
  }
  // Set before the listener is told, so it already finds the marker at -1, and a file preplaying
  // in the other slot is heard from now on.
  if (state == JW_PLAYER_FINISHED)
    slot->manager->switch_marker_ = -1;
  // The reporting player lives until its callbacks have ended, so the
  // listener may ask it for its duration or its error here.
  slot->manager->listener_->PlayerStateCallBack(state, slot->player.load());
}

// Applies the same filter to frames, so a file loading in the idle slot cannot draw over the one
// that is playing. Only the planes, strides, size and rotation go on to the listener.
void CPlayerManager::PlayerVideoCallBack(void*,
                                         uint8_t** planes,
                                         int* strides,
                                         int width,
                                         int height,
                                         int64_t,
                                         int,
                                         int rotation,
                                         int,
                                         int,
                                         int,
                                         void* context) {
  if (!context)
    return;
  auto* slot = static_cast<PlayerSlot*>(context);
  if (FromPreplayingPlayer(context)) {
    slot->manager->listener_->Log(
        0, "CPlayerManager::PlayerVideoCallBack current is playing so can not preplay");
    return;
  }
  slot->manager->listener_->RenderVideoData(planes, strides, width, height, rotation);
}
