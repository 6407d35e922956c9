/*
 * Carries one login from request to outcome. The constructor fills in the request, Req2Buf adds
 * the token and the password proof when the task is encoded, and Buf2Resp decodes the answer,
 * installs the body cipher and then moves the engine's state. OnTaskEnd covers a task that ends
 * with no answer. Both endings check and set the shared answered flag, so only the first of them
 * acts.
 */
#include "task/LoginTask.h"

#include <json/json.h>

#include <memory>

#include "ChatUtils.h"
#include "JWTaskCallBack.h"
#include "Md5.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "component/JWEncry.h"
#include "component/stn_callback.h"
#include "longlink/kit_log.h"
#include "proto/ChatV2ProResultCode.h"

namespace jw_chat {

namespace {

constexpr int32_t kSdkVersion = 131337;

}  // namespace

std::string md5Hex(const std::string& text) {
  unsigned char digest[16];
  ComputeMd5(reinterpret_cast<const unsigned char*>(text.data()),
             static_cast<uint32_t>(text.size()), digest);
  // Two characters for each of the 16 digest bytes, and one more for the terminator, which the
  // returned string leaves out.
  char hex[33];
  Md5DigestToHex(digest, hex);
  return std::string(hex, 32);
}

// Leaves accessToken and token unset; Req2Buf fills them in before the request is written.
LoginTask::LoginTask(const std::string& liveId, const std::string& jwId,
                     const std::string& nickName, const std::string& businessId,
                     const std::string& subBusinessId, const bool& kickout,
                     const ChatV2Pro::Role& role, const bool& reConnect, const int32_t& mode) {
  if (base_chat::log::IsEnabled(base_chat::log::kWarn)) {
    ZLOG_WARN(
        "liveId: %_, jwId: %_, nickName: %_, businessId: %_, subBusinessId: %_, kickout: %_, "
        "role: %_, reConnect: %_, mode: %_",
        liveId, jwId, nickName, businessId, subBusinessId, kickout, role, reConnect, mode);
  }
  ZariWrapper* engine = ZariWrapper::GetInstance();
  req.appId = engine->Profile().GetAppId();
  req.liveId = liveId;
  req.jwId = jwId;
  req.nickName = nickName;
  req.sdkVersion = kSdkVersion;
  req.platform = GetPlatformType();
  req.kickout = kickout;
  req.role = role;
  req.reConnect = reConnect;
  req.msgPullMaxNum = static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(g_zedaZUVConfig.msg_pull_max_num.load())));
  req.businessId = businessId;
  req.subBusinessId = subBusinessId;
  req.mode = mode;
}

LoginTask::~LoginTask() = default;

bool LoginTask::Req2Buf(uint32_t /*taskId*/, void* /*userContext*/, base_chat::AutoBuffer& out,
                        base_chat::AutoBuffer& /*extend*/, int32_t& /*errorCode*/,
                        const int32_t /*channelSelect*/) {
  ZariWrapper* engine = ZariWrapper::GetInstance();
  // Read here and not in the constructor, so the request carries the access token held at the
  // moment of encoding. The proof is the MD5 of the password followed directly by that same token,
  // so both fields must be set together and in this order.
  req.accessToken = engine->Access().Token();
  req.token = md5Hex(engine->Profile().GetPassword() + req.accessToken);
  if (base_chat::log::IsEnabled(base_chat::log::kInfo))
    ZLOG_INFO("%s", Tars2String(req));
  return Tars2Buf(req, out);
}

int32_t LoginTask::Buf2Resp(uint32_t taskId, void* /*userContext*/,
                            const base_chat::AutoBuffer& in,
                            const base_chat::AutoBuffer& /*extend*/, int32_t& errorCode,
                            const int32_t channelSelect) {
  // A repeated answer is dropped before it can touch resp, the cipher or the login state.
  if (answered)
    return 0;
  answered = true;
  // The login answer passes the bounds of every other answer: its texts reach
  // the listener and the log.
  const bool decoded = DecodeAnswer(resp, in, errorCode);
  ZLOG_INFO("taskId: %d, _error_code: %d, _channel_select: %d, task: %s\n", taskId, errorCode,
            channelSelect, ShownValue(resp));
  if (!decoded) {
    // An empty, undecodable or over-limit answer is a failed login, never a
    // success that would drop the cipher.
    onLoginFailed(resp.code, resp.message);
    reportLogin();
    return 0;
  }
  // The cipher is settled before onLoginResponse, which marks the engine logged in and may rejoin
  // rooms; those steps must not run with a missing or old key. A refused key turns even an answer
  // with code 0 into a failed login.
  if (!setEncry()) {
    onLoginFailed(ChatV2Pro::CodeErrUnknown, "bad body key");
    reportLogin();
    return 0;
  }
  onLoginResponse();
  reportLogin();
  return 0;
}

// Works only on a successful answer. For any other code it returns true and leaves the cipher
// alone, so that onLoginResponse can deal with the code itself.
bool LoginTask::setEncry() {
  if (resp.code != 0)
    return true;
  NetworkService* service = NetworkService::GetInstance();
  // Any type but 1 means no body cipher, and one left from an earlier login has to go, or later
  // bodies would still use it.
  if (resp.body.cipherType != 1) {
    service->ClearEncry();
    return true;
  }
  std::string password = ZariWrapper::GetInstance()->Profile().GetPassword();
  if (password.empty()) {
    ZLOG_ERROR("cannot unmask the body key without a password");
    return false;
  }
  // The password's bytes are the mask over the key, which is why an empty password was turned away
  // above.
  JWXorEncry unmask(std::vector<uint8_t>(password.begin(), password.end()));
  base_chat::AutoBuffer masked;
  masked.Append(resp.body.maskedKey.data(), resp.body.maskedKey.size());
  base_chat::AutoBuffer key;
  // AES-128 takes the first 16 bytes of a longer key, as the network service does; a shorter
  // one cannot key it.
  if (unmask.Crypt(key, masked) != 0 || key.Length() < kAesKeyLength) {
    ZLOG_ERROR("body key of %_ bytes refused", key.Length());
    return false;
  }
  std::vector<uint8_t> keyBytes(key.Data(), key.Data() + kAesKeyLength);
  return service->SetEncry(1, std::move(keyBytes));
}

// Shared by an undecodable answer, a refused key and an error code from the server. The code and
// text come as arguments because with a refused key resp.code is still 0. The state is changed
// before the item is posted, so a listener that hears of the failure finds the engine already in
// kLost.
void LoginTask::onLoginFailed(int32_t code, const std::string& info) {
  ZariWrapper* engine = ZariWrapper::GetInstance();
  engine->Session().SetLinkActive(false);
  // The reset starts before the state lets a new Login in, so that Login's
  // network start always finds the reset to wait for.
  NetworkService::GetInstance()->EnsureThread();
  engine->Session().SetState(ZariWrapper::kLost);
  auto item = std::make_shared<JWTaskLoginResp>();
  item->resp.code = code;
  item->resp.info = info;
  item->resp.user.nickname = engine->Profile().GetLiveInfo().nickname;
  item->resp.user.jwId = engine->Profile().GetJwId();
  ZLOG_INFO("resp.info = %s, nickname: %s, jwid: %s", ShownText(info),
            item->resp.user.nickname, item->resp.user.jwId);
  PostItem(item);
  Json::Value extra(Json::objectValue);
  extra["nick"] = item->resp.user.nickname;
  extra["login_code"] = code;
  PushRecvReport("", "", "OnLoginResponse", 611, code, &extra);
}

void LoginTask::onLoginResponse() {
  ZariWrapper* engine = ZariWrapper::GetInstance();
  // An expired token is not yet a failed login: no item is posted and the state stays as it is
  // here, while the engine goes on to another access.
  if (resp.code == ChatV2Pro::CodeErrTokenExpire) {
    engine->chooseAnotherAccess(true);
    return;
  }
  if (resp.code != 0) {
    onLoginFailed(resp.code, resp.message);
    return;
  }
  engine->Session().SetState(ZariWrapper::kLoggedIn);
  engine->Sync().RecoverPeers();
  engine->StopRejoinWait();
  // The counts are reset before the rooms are joined again, so old numbers do not carry over. The
  // flag is cleared before RejoinRooms, so a request raised from then on is kept for the next
  // login.
  if (engine->Session().RejoinNeeded()) {
    engine->Rooms().ResetUserCounts();
    engine->Session().SetRejoinNeeded(false);
    engine->RejoinRooms();
  }
  engine->Session().SetLoginTime(static_cast<int64_t>(GetCurrentTimeMs()));

  auto item = std::make_shared<JWTaskLoginResp>();
  item->resp.code = resp.code;
  item->resp.info = resp.message;
  item->resp.user.nickname = engine->Profile().GetLiveInfo().nickname;
  item->resp.user.jwId = engine->Profile().GetJwId();
  ZLOG_INFO("resp.info = %s, nickname: %s, jwid: %s", ShownText(item->resp.info),
            item->resp.user.nickname, item->resp.user.jwId);
  PostItem(item);
  Json::Value extra(Json::objectValue);
  extra["nick"] = item->resp.user.nickname;
  extra["login_code"] = resp.code;
  PushRecvReport("", "", "OnLoginResponse", 611, resp.code, &extra);
}

// Runs after each decoded or refused answer, whatever its outcome; OnTaskEnd does not call it. The
// report is filled first because data takes its url from there.
void LoginTask::reportLogin() {
  ZariWrapper* engine = ZariWrapper::GetInstance();
  LogReport logReport;
  engine->Reports().FillUpLog(logReport);
  Json::Value data(Json::objectValue);
  data["url"] = logReport.url;
  data["delay"] = Json::Int64(engine->Session().LoginElapsedMs());
  // Folded to 0 for success and 1 for any error, so codes 5 and 900 both give 1; msg keeps the
  // name of the actual code.
  data["code"] = resp.code != 0 ? 1 : 0;
  data["msg"] = ChatV2Pro::ResultCodeName(resp.code);
  data["chatUid"] = resp.body.user.nickname;
  data["businessId"] = engine->Profile().GetLiveInfo().businessId;
  data["msg_recv"] = ShownValue(resp);
  NetworkService::GetInstance()->GetLogHandle().MakeLogRecord(logReport, data, 620);
}

int32_t LoginTask::OnTaskEnd(uint32_t taskId, void* /*userContext*/, int32_t errorType,
                             int32_t errorCode) {
  if (base_chat::log::IsEnabled(base_chat::log::kWarn))
    ZLOG_WARN("taskId: %d, errorType: %d, errorCode: %d\n", taskId, errorType, errorCode);
  // The engine is checked for release before GetInstance is called below, so a task ending during
  // shutdown touches nothing.
  if (answered || EngineReleased())
    return 0;
  answered = true;
  // A login that ends without an answer is reported and leaves the way open
  // for a new Login; the kit is not reset.
  ZariWrapper* engine = ZariWrapper::GetInstance();
  int32_t running = ZariWrapper::kLoginRunning;
  engine->Session().ChangeState(running, ZariWrapper::kLost);
  auto item = std::make_shared<JWTaskLoginResp>();
  // Every ending without an answer gets this one code; errorType and errorCode reach the listener
  // only through the text.
  item->resp.code = ChatV2Pro::CodeErrUnknown;
  item->resp.info = TaskFailureText(errorType, errorCode);
  item->resp.user.nickname = engine->Profile().GetLiveInfo().nickname;
  item->resp.user.jwId = engine->Profile().GetJwId();
  PostItem(item);
  return 0;
}

}  // namespace jw_chat
