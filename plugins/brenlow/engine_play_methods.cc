// Page methods of the room and of playing.
#include <string>

#include "plugins/brenlow/log_text.h"
#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

using brenlow::Digit;
using brenlow::ParamReader;

// A login while channel_logged_in_ is set is answered as a success at once: the parameters are not
// even read and the SDK is not called. Otherwise the SDK's result is both the page's answer and
// the only thing that sets the flag, which LogoutChannel clears again.
void ZegoMediaStreamEngine::OnCallMethod_LoginChannel(const std::string& params,
                                                      Callback* callback) {
  if (channel_logged_in_) {
    scaffold::AnswerSuccess(callback, "");
    // No SDK login runs on this path, so the login event is raised by hand, after the answer, with
    // code 0 and empty texts.
    OnLoginChannel("", "", 0);
    return;
  }
  std::string user, name, channel;
  int net_type = 0;
  ParamReader p(params);
  p.Text("pszUserID", &user).Text("pszUserName", &name).Text("pszChannelID", &channel)
      .Int("nNetType", &net_type);
  if (!p.ok())
    return FailParams(params, callback);
  const bool result =
      ZEGO::AV::LoginChannel(user.c_str(), name.c_str(), channel.c_str(), net_type);
  AnswerRet(result, callback);
  std::lock_guard<std::recursive_mutex> lock(context_->lock());
  // Set only on success, so that after a failed login the next call goes to the SDK again instead
  // of taking the shortcut above.
  if (result)
    channel_logged_in_ = true;
  context_->WriteLog(1, "zego::LoginChannelpszUserID=" + user + " pszUserName=" + name +
                            " pszChannelID" + channel + " nNetType=" + std::to_string(net_type));
}

// The flag is cleared only if the SDK accepts the logout. After a refused one, LoginChannel still
// answers from the flag without calling the SDK.
void ZegoMediaStreamEngine::OnCallMethod_LogoutChannel(const std::string&, Callback* callback) {
  const bool result = ZEGO::AV::LogoutChannel();
  if (result)
    channel_logged_in_ = false;
  AnswerRet(result, callback);
  LogLocked("zego::LogoutChannel");
}

// Plays in one of two ways. With an "rtmp" member the URL goes to the SDK as extra play info and
// the page's parameters are kept for the stream's events. Without it, the audio and video switches
// remembered for the channel are applied around the play. Both ways call NotePlayedStream before
// answering, so the channel table is current by then.
void ZegoMediaStreamEngine::OnCallMethod_PlayStream(const std::string& params,
                                                    Callback* callback) {
  std::string stream;
  unsigned int channel = 0;
  ParamReader p(params);
  p.Text("pszStreamID", &stream).Uint("uiChnIndex", &channel);
  if (!p.ok())
    return FailParams(params, callback);
  // This find() takes the begin and end of the key, hence the + 4 for the four letters of "rtmp".
  // It gives null when the member is absent and, unlike operator[], adds nothing to the root.
  const Json::Value* rtmp = p.root().find("rtmp", "rtmp" + 4);
  const std::string line =
      "zego::PlayStreampszStreamID=" + stream + " uiChnIndex=" + std::to_string(channel);
  if (rtmp) {
    // A member that is present but not a string is refused, not treated as absent: "rtmp": null
    // fails the call and does not fall through to the plain play below.
    if (!rtmp->isString())
      return FailParams(params, callback);
    const std::string url = rtmp->asString();
    // Stored before the SDK starts the stream, so that its first callbacks
    // already carry the page's parameters.
    Json::Value extras = p.root();
    // The stream's name is the map's key, so it is left out of the value; the URL and the channel
    // index stay in it.
    extras.removeMember("pszStreamID");
    bool kept = true;
    {
      std::lock_guard<std::recursive_mutex> lock(context_->lock());
      // A stream already in the map may always replace its entry, even at the limit; only a new
      // name is turned away then. This keeps the map at no more than kMaxPlayStreamParams entries.
      kept = play_stream_params_.count(stream) > 0 ||
             play_stream_params_.size() < kMaxPlayStreamParams;
      if (kept)
        play_stream_params_[stream] = extras;
    }
    // Being over the limit costs the stream only its stored parameters: the play goes on.
    if (!kept)
      LogUnlocked("zego::PlayStream parameters of more than " +
                  std::to_string(kMaxPlayStreamParams) + " streams not kept, pszStreamID=" +
                  stream);
    // The info object belongs to this method. Nothing may return between its creation and its
    // destruction, or it would leak.
    ZEGO::AV::ZegoStreamExtraPlayInfo* info = zego_stream_extra_info_create();
    zego_stream_extra_info_add_rtmp_url(info, url.c_str());
    const bool result = ZEGO::AV::PlayStream(stream.c_str(), channel, info);
    zego_stream_extra_info_destroy(info);
    OnZegoPlayStateUpdate(stream, 0);
    // After the play's own event, which carries them.
    NotePlayedStream(stream, channel, result);
    AnswerRet(result, callback);
    LogLocked(line);
    return;
  }
  bool audio = true, video = true;
  {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    // The entry is shared state, so both switches are copied out under the lock, which is released
    // before the SDK is called.
    PlayStreamInfo& entry = PlayInfo(static_cast<int>(channel));
    audio = entry.audio_active;
    video = entry.video_active;
  }
  // Set before the play starts, so a muted channel is silent from the first sound. If the page
  // sent bActive false for channel 2 earlier, a play on channel 2 begins at volume 0, otherwise at
  // 100.
  ZEGO::AV::SetPlayVolume(audio ? 100 : 0, static_cast<int>(channel));
  LogUnlocked(line + (audio ? " SetPlayVolume= 100" : " SetPlayVolume= 0"));
  const bool result = ZEGO::AV::PlayStream(stream.c_str(), channel, nullptr);
  {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    // Looked up afresh, because the lock was free during the play and a stop may have erased the
    // entry read above. StopPlayStream finds the entry by this name.
    PlayInfo(static_cast<int>(channel)).stream_id = stream;
  }
  NotePlayedStream(stream, channel, result);
  ZEGO::AV::ActivateAudioPlayStream(static_cast<int>(channel), audio);
  // Layer -1 is also what ActivateVideoPlayStream uses when the page names none.
  ZEGO::AV::ActivateVideoPlayStream(static_cast<int>(channel), video, -1);
  AnswerRet(result, callback);
  LogLocked(line);
}

// Forgets the stream everywhere: play entry, channel table, break starts and stored parameters.
// This is done whatever the SDK returned; its result only decides the answer. The two locks are
// taken one after the other, not nested, until the end.
void ZegoMediaStreamEngine::OnCallMethod_StopPlayStream(const std::string& params,
                                                        Callback* callback) {
  std::string stream;
  if (!ParamReader(params).Text("pszStreamID", &stream).ok())
    return FailParams(params, callback);
  const bool result = ZEGO::AV::StopPlayStream(stream.c_str());
  bool erased = false;
  {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    for (auto it = playstream_infos_.begin(); it != playstream_infos_.end(); ++it) {
      if (it->second.stream_id == stream) {
        // The erase invalidates the iterator, so the loop must end here; one entry at most is
        // removed.
        playstream_infos_.erase(it);
        erased = true;
        break;
      }
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    // An empty name marks a free slot. If the name stayed, NotePlayedStream would take the stream
    // as still played and keep its state.
    for (std::string& played : channel_streams_) {
      if (played == stream)
        played.clear();
    }
  }
  {
    // A break the stream was in never ends now.
    std::lock_guard<std::mutex> lock(kadun_mutex_);
    kadun_starts_7_.erase(stream);
    kadun_starts_9_.erase(stream);
  }
  if (erased)
    LogUnlocked("zego::StopPlayStreampszStreamID=" + stream + " playstream_infos_.erase(iter)");
  AnswerRet(result, callback);
  LogLocked("zego::StopPlayStream\xEF\xBC\x9ApszStreamID=" + stream);
  OnZegoPlayStateUpdate(stream, 1);
  // After the stop's own event, which still carries them.
  std::lock_guard<std::recursive_mutex> lock(context_->lock());
  play_stream_params_.erase(stream);
}

// Records which stream each channel plays and drops the state of a stream that has no channel
// left. Say channel 1 goes from "a" to "b": "a" is the candidate, and its parameters and break
// starts are erased unless another slot, such as channel 3, still holds "a". After a failed play
// the candidate is the stream that was tried.
void ZegoMediaStreamEngine::NotePlayedStream(const std::string& stream,
                                             unsigned int channel,
                                             bool played) {
  // Stays empty when the slot was free or the channel lies outside the table; there is nothing to
  // drop then.
  std::string gone;
  {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    if (!played) {
      gone = stream;
    } else if (channel < channel_streams_.size()) {
      // The old name must be taken before the slot is overwritten. If the same stream is played
      // again on its channel, the loop below finds it in that slot and nothing is erased.
      gone = channel_streams_[channel];
      channel_streams_[channel] = stream;
    }
    if (gone.empty())
      return;
    // Still played, on this channel or another.
    for (const std::string& other : channel_streams_) {
      if (other == gone)
        return;
    }
    play_stream_params_.erase(gone);
  }
  // Taken only after the context lock is released, so the two are not held together here.
  std::lock_guard<std::mutex> lock(kadun_mutex_);
  kadun_starts_7_.erase(gone);
  kadun_starts_9_.erase(gone);
}

void ZegoMediaStreamEngine::OnCallMethod_ActivateAudioPlayStream(const std::string& params,
                                                                 Callback* callback) {
  int channel = 0;
  bool active = false;
  if (!ParamReader(params).Int("nChannelIdx", &channel).Bool("bActive", &active).ok())
    return FailParams(params, callback);
  ZEGO::AV::SetPlayVolume(active ? 100 : 0, channel);
  LogUnlocked("zego::SetPlayVolume uiChnIndex=" + std::to_string(channel) +
              (active ? " SetPlayVolume= 100" : " SetPlayVolume= 0"));
  {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    // Remembered so that a later play without "rtmp" on this channel starts with the same switch.
    PlayInfo(channel).audio_active = active;
  }
  ZEGO::AV::ActivateAudioPlayStream(channel, active);
  AnswerRet(0, callback);
  LogLocked("zego::ActivateAudioPlayStream bActive=" + Digit(active) +
            " nChannelIdx=" + std::to_string(channel));
}

// Only the on or off switch is remembered for the channel. The layer goes to the SDK and is not
// stored, so a later plain play uses -1 again.
void ZegoMediaStreamEngine::OnCallMethod_ActivateVideoPlayStream(const std::string& params,
                                                                 Callback* callback) {
  int channel = 0, layer = -1;
  bool active = false;
  ParamReader p(params);
  p.Int("nChannelIdx", &channel).Bool("bActive", &active).OptionalInt("videoLayer", -1, &layer);
  if (!p.ok())
    return FailParams(params, callback);
  {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    PlayInfo(channel).video_active = active;
  }
  AnswerRet(ZEGO::AV::ActivateVideoPlayStream(channel, active, layer), callback);
  LogLocked("zego::ActivateVideoPlayStream bActive=" + Digit(active) +
            " nChannelIdx=" + std::to_string(channel));
}

// The volume is not kept in the channel's entry: the next play without "rtmp" on this channel sets
// it to 100 or 0, according to the audio switch.
void ZegoMediaStreamEngine::OnCallMethod_SetPlayVolume(const std::string& params,
                                                       Callback* callback) {
  int volume = 0, channel = 0;
  if (!ParamReader(params).Int("volume", &volume).Int("channelIndex", &channel).ok())
    return FailParams(params, callback);
  ZEGO::AV::SetPlayVolume(volume, channel);
  AnswerRet(0, callback);
  LogLocked("zego::SetPlayVolume volume=" + std::to_string(volume) +
            " channelIndex=" + std::to_string(channel));
}

void ZegoMediaStreamEngine::OnCallMethod_SetView(const std::string& params, Callback* callback) {
  unsigned int channel = 0;
  if (!ParamReader(params).Uint("uiChnIndex", &channel).ok())
    return FailParams(params, callback);
  // The page names only a channel; the view handed to the SDK is null on every call.
  AnswerRet(ZEGO::AV::SetView(nullptr, channel), callback);
  LogLocked("zego::SetViewuiChnIndex=" + std::to_string(channel));
}

void ZegoMediaStreamEngine::OnCallMethod_SetViewMode(const std::string& params,
                                                     Callback* callback) {
  unsigned int mode = 0, channel = 0;
  if (!ParamReader(params).Uint("mode", &mode).Uint("uiChnIndex", &channel).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetViewMode(static_cast<int>(mode), channel), callback);
  LogLocked("zego::SetViewModeuiChnIndex=" + std::to_string(channel) +
            " mode=" + std::to_string(mode));
}

void ZegoMediaStreamEngine::OnCallMethod_SetViewRotation(const std::string& params,
                                                         Callback* callback) {
  int rotation = 0, channel = 0;
  if (!ParamReader(params).Int("nRotation", &rotation).Int("nChannelIndex", &channel).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetViewRotation(rotation, channel), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPlayViewMirror(const std::string& params,
                                                           Callback* callback) {
  bool mirror = false;
  if (!ParamReader(params).Bool("isMirror", &mirror).ok())
    return FailParams(params, callback);
  // Only kept in the engine: this method makes no SDK call, and the 0 answered means that the
  // parameter was readable.
  play_view_mirror_ = mirror;
  AnswerRet(0, callback);
  LogLocked("zego::SetPlayViewMirror:isMirror=" + Digit(mirror));
}

void ZegoMediaStreamEngine::OnCallMethod_SetPlayQualityMoniterCycle(const std::string& params,
                                                                    Callback* callback) {
  int time = 0;
  if (!ParamReader(params).Int("timeInMS", &time).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::SetPlayQualityMoniterCycle(static_cast<unsigned int>(time)), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_TakeSnapshotRender(const std::string& params,
                                                            Callback* callback) {
  int channel = 0;
  if (!ParamReader(params).Int("channelIdx", &channel).ok())
    return FailParams(params, callback);
  AnswerRet(ZEGO::AV::TakeSnapshotRender(channel), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_GetMaxPlayChannelCount(const std::string&,
                                                                Callback* callback) {
  AnswerRet(ZEGO::AV::GetMaxPlayChannelCount(), callback);
}

}  // namespace ems
