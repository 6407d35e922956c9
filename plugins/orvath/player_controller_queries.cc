// The page methods of the player plug-in that only answer: the player's
// counts, duration and position, the device id, and the methods that do nothing.
#include <cmath>
#include <cstdint>

#include "plugins/orvath/player_controller.h"
#include "plugins/orvath/player_manager.h"

using zarn::extension::IExtensionMethodCallback;

// Answers without looking at the players, so it gives the same result before Init and after
// UnInit.
void CPlayerController::OnCallMethod_AnswerZero(const std::string&,
                                                IExtensionMethodCallback* callback) {
  Answer(0, callback, "", 0);
}

void CPlayerController::OnCallMethod_AnswerMinusOne(const std::string&,
                                                    IExtensionMethodCallback* callback) {
  Answer(-1, callback, "", 0);
}

// One number from the manager serves as both value and status. 1500 gives frameCount 1500 with ret
// 0, 0 gives frameCount -1 with ret 0, and a negative number gives -1 for both.
void CPlayerController::OnCallMethod_GetFrameCount(const std::string&,
                                                   IExtensionMethodCallback* callback) {
  const int n = players_made_ ? player_manager_.GetFrameCount() : -1;
  Json::Value answer(Json::objectValue);
  answer["frameCount"] = n > 0 ? n : -1;
  answer["ret"] = n >= 0 ? 0 : -1;
  Answer(n, callback, StyledJson(answer), 0);
}

// Uses the same mapping as the frame count: 0 still counts as success in ret, though fileDuration
// shows -1.
void CPlayerController::OnCallMethod_GetDuration(const std::string&,
                                                 IExtensionMethodCallback* callback) {
  const int n = players_made_ ? player_manager_.GetDuration() : -1;
  Json::Value answer(Json::objectValue);
  answer["fileDuration"] = n > 0 ? n : -1;
  answer["ret"] = n >= 0 ? 0 : -1;
  Answer(n, callback, StyledJson(answer), 0);
}

void CPlayerController::OnCallMethod_GetCurrentPosition(const std::string&,
                                                        IExtensionMethodCallback* callback) {
  const float position = players_made_ ? player_manager_.GetPosition() : -1.0f;
  // Casting a float outside the range of int is undefined, so such values, infinity and NaN become
  // -1 first. The cast drops the fraction: 0.7 becomes 0, which is answered as position -1 with
  // ret 0.
  const int n = std::isfinite(position) && position > INT32_MIN && position < INT32_MAX
                    ? static_cast<int>(position)
                    : -1;
  Json::Value answer(Json::objectValue);
  answer["position"] = n > 0 ? n : -1;
  answer["ret"] = n >= 0 ? 0 : -1;
  Answer(n, callback, StyledJson(answer), 0);
}

// Here the fallback value is 0 and not -1, so the page can use it as a position directly. A result
// of 0 is logged at level 3 like a failure, yet ret stays 0 for it.
void CPlayerController::OnCallMethod_GetPlayablePosition(const std::string&,
                                                         IExtensionMethodCallback* callback) {
  const int n = players_made_ ? player_manager_.GetPlayablePosition() : -1;
  Json::Value answer(Json::objectValue);
  answer["playablePosition"] = n >= 1 ? n : 0;
  answer["ret"] = n >= 0 ? 0 : -1;
  if (n < 1)
    Log(3, "CPlayerController::OnCallMethod_GetPlayablePosition error:" + std::to_string(n));
  Answer(n, callback, StyledJson(answer), 0);
}

// Needs no players and no login. It is the same id that OnCallMethod_Init hands to the login call.
void CPlayerController::OnCallMethod_GetGuid(const std::string&,
                                             IExtensionMethodCallback* callback) {
  Json::Value answer(Json::objectValue);
  answer["userGuid"] = DeviceId();
  answer["ret"] = 0;
  Answer(0, callback, StyledJson(answer), 0);
}
