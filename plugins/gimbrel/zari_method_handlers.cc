// The 13 page methods. Each checks every parameter before it calls the
// client, answers exactly once, and sends its record only after a call.
#include <initializer_list>

#include "platform/base/json.h"
#include "plugins/gimbrel/data_reporter.h"
#include "plugins/gimbrel/zari_extension_engine.h"
#include "plugins/gimbrel/zari_params.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {
namespace {

using gimbrel::ReadText;

// The parameter object with every required key present (whatever its value).
bool ParseParams(const std::string& params,
                 std::initializer_list<const char*> required,
                 Json::Value* object) {
  if (!platform::base::ParseJsonObject(params, object))
    return false;
  for (const char* key : required) {
    // A missing key reads as null through operator[], and ReadText turns null into "", so without
    // this test an absent "userId" would pass as an empty one. A key that is present with the
    // value null still gets through here; whether it is accepted is then up to the reader used for
    // it.
    if (!object->isMember(key))
      return false;
  }
  return true;
}

// The shared refusal, with empty content. It only answers, so a handler must return right after
// it; falling through would call the client with half-read values and answer a second time.
void AnswerBadParameters(zarn::extension::IExtensionMethodCallback* callback) {
  scaffold::AnswerFailure(callback, scaffold::kBadParameters, "");
}

// The app key signs the SDK's service requests, so a record shows only its size.
std::string RedactedText(const std::string& secret) {
  // A key of 32 bytes gives "<redacted 32 bytes>", and an empty one "<redacted 0 bytes>", so a
  // record still tells whether a key was passed at all.
  return "<redacted " + std::to_string(secret.size()) + " bytes>";
}

// Builds each key from the prefix, so "logServer" reads "logServerProtocol", "logServerPort" and
// so on. Reading stops at the first refused value and leaves *out partly filled, so a caller must
// drop the entry on false. ReadPort keeps the low 16 bits: a port of 65616 is accepted and becomes
// 80.
bool ReadServerEntry(const Json::Value& params,
                     const std::string& prefix,
                     gimbrel::ServerEntry* out) {
  return ReadText(params[prefix + "Protocol"], &out->protocol) &&
         ReadText(params[prefix + "Hostname"], &out->hostname) &&
         ReadText(params[prefix + "BackupIp"], &out->backup_ip) &&
         ReadText(params[prefix + "Url"], &out->url) &&
         gimbrel::ReadPort(params[prefix + "Port"], &out->port);
}

// Writes the entry as it was read, not the page's JSON: texts after ReadText's conversion and the
// port after its cut, so the record shows the values the client was given.
void AddServerEntry(const std::string& prefix,
                    const gimbrel::ServerEntry& entry,
                    Json::Value* record) {
  (*record)[prefix + "Hostname"] = entry.hostname;
  (*record)[prefix + "BackupIp"] = entry.backup_ip;
  (*record)[prefix + "Protocol"] = entry.protocol;
  (*record)[prefix + "Url"] = entry.url;
  (*record)[prefix + "Port"] = entry.port;
}

}  // namespace

void ZariExtensionEngine::OnCallMethod_Init(const std::string& params, Callback* callback) {
  Json::Value object;
  std::string app_id;
  std::string app_key;
  // No key is required here: a missing "appID" or "appKey" reads as null and so as "", and "{}"
  // reaches the client with two empty texts. An array or object under either key is still refused.
  if (!ParseParams(params, {}, &object) || !ReadText(object["appID"], &app_id) ||
      !ReadText(object["appKey"], &app_key)) {
    AnswerBadParameters(callback);
    return;
  }
  Log(0, "Init is called");
  // Handed over before ClientInit, so an event raised while the client starts already has a
  // receiver. The pointer is to a member of this engine, which is why the flag is set next,
  // whatever ClientInit then answers.
  gimbrel::ClientSetListener(&listener_);
  listener_handed_out_.store(true);
  gimbrel::ZariAnswer answer = gimbrel::ClientInit(app_id, app_key, module_folder_);
  // Replaces whatever content the client gave, also when the code reports a failure, so a page has
  // to judge the outcome by the code and not by getting a folder.
  answer.content = module_folder_;
  // Plain concatenation works because module_folder_ ends in '/'.
  WriteThirdLogDir(module_folder_ + "ZedaZuvLog");
  Answer(callback, answer);
  Json::Value record(Json::objectValue);
  record["appid"] = app_id;
  record["appkey"] = RedactedText(app_key);
  // The code goes into the record as text, so 0 is recorded as "0"; the other records in these
  // handlers do the same.
  record["result"] = std::to_string(answer.code);
  data_reporter::Instance().DoDataReport(1, "init", record);
}

void ZariExtensionEngine::OnCallMethod_Uninit(const std::string&, Callback* callback) {
  Log(0, "Uninit is called");
  // Ends the client only. The listener is not taken back here and listener_handed_out_ stays set,
  // so that step remains for the engine's own teardown. The parameters are ignored, hence there is
  // no refusal path.
  const gimbrel::ZariAnswer answer = gimbrel::ClientUnInit();
  Answer(callback, answer);
  Json::Value record(Json::objectValue);
  record["result"] = std::to_string(answer.code);
  data_reporter::Instance().DoDataReport(1, "uninit", record);
}

void ZariExtensionEngine::OnCallMethod_SetSDKProperty(const std::string& params,
                                                      Callback* callback) {
  // Logged before the parameters are checked, so a refused call leaves this line too; "Init" logs
  // only once its parameters have passed.
  Log(0, "SetSDKProperty is called");
  Json::Value object;
  gimbrel::ServerEntry log_server;
  gimbrel::ServerEntry config_server;
  if (!ParseParams(params,
                   {"configServerHostname", "configServerBackupIp", "configServerProtocol",
                    "configServerUrl", "configServerPort", "logServerHostname", "logServerBackupIp",
                    "logServerProtocol", "logServerUrl", "logServerPort"},
                   &object) ||
      !ReadServerEntry(object, "configServer", &config_server) ||
      !ReadServerEntry(object, "logServer", &log_server)) {
    AnswerBadParameters(callback);
    return;
  }
  // The log server goes first, the reverse of the order in which the two are read and recorded.
  // Both have the same type, so swapping them would compile without a word.
  const gimbrel::ZariAnswer answer = gimbrel::ClientSetSDKProperty(log_server, config_server);
  Answer(callback, answer);
  Json::Value record(Json::objectValue);
  AddServerEntry("configServer", config_server, &record);
  AddServerEntry("logServer", log_server, &record);
  record["result"] = std::to_string(answer.code);
  data_reporter::Instance().DoDataReport(1, "setsdkproperty", record);
}

void ZariExtensionEngine::OnCallMethod_SetLiveInfo(const std::string& params, Callback* callback) {
  Log(0, "SetLiveInfo is called");
  Json::Value object;
  jw_chat::PMLiveInfo info;
  if (!ParseParams(params, {"nickname", "liveId", "businessId", "classId", "location"}, &object) ||
      !ReadText(object["nickname"], &info.nickname) || !ReadText(object["liveId"], &info.liveId) ||
      !ReadText(object["businessId"], &info.businessId) ||
      !ReadText(object["classId"], &info.classId) ||
      !ReadText(object["location"], &info.location)) {
    AnswerBadParameters(callback);
    return;
  }
  // Fixed here, not taken from the page, and left out of the record below.
  info.subBusinessId = "default";
  const gimbrel::ZariAnswer answer = gimbrel::ClientSetLiveInfo(info);
  Answer(callback, answer);
  Json::Value record(Json::objectValue);
  record["nickname"] = info.nickname;
  record["liveid"] = info.liveId;
  record["businessid"] = info.businessId;
  record["classid"] = info.classId;
  record["location"] = info.location;
  record["result"] = std::to_string(answer.code);
  data_reporter::Instance().DoDataReport(1, "setliveinfo", record);
}

void ZariExtensionEngine::OnCallMethod_Login(const std::string& params, Callback* callback) {
  Log(0, "Login is called");
  Json::Value object;
  std::string user_id;
  std::string password;
  // ReadText also takes numbers, so a userId of 42 logs in as "42"; a null password becomes the
  // empty text.
  if (!ParseParams(params, {"userId", "password"}, &object) ||
      !ReadText(object["userId"], &user_id) || !ReadText(object["password"], &password)) {
    AnswerBadParameters(callback);
    return;
  }
  const gimbrel::ZariAnswer answer = gimbrel::ClientLogin(user_id, password);
  Answer(callback, answer);
  // Never the password.
  Json::Value record(Json::objectValue);
  record["userId"] = user_id;
  record["result"] = std::to_string(answer.code);
  data_reporter::Instance().DoDataReport(1, "login", record);
}

void ZariExtensionEngine::OnCallMethod_Logout(const std::string&, Callback* callback) {
  Log(0, "Logout is called");
  // The text passed to the client is fixed; nothing the page sends reaches this call.
  const gimbrel::ZariAnswer answer = gimbrel::ClientLogout("hello world");
  Answer(callback, answer);
  Json::Value record(Json::objectValue);
  record["result"] = std::to_string(answer.code);
  data_reporter::Instance().DoDataReport(1, "logout", record);
}

void ZariExtensionEngine::OnCallMethod_JoinChatRooms(const std::string& params,
                                                     Callback* callback) {
  Log(0, "JoinChatRooms is called");
  Json::Value object;
  std::vector<std::string> room_ids;
  // Elements are converted one by one: [7, "a", null] gives "7", "a" and "". One array or object
  // among them refuses the whole list, while an empty list passes and reaches the client.
  if (!ParseParams(params, {"roomIds"}, &object) ||
      !gimbrel::ReadTextArray(object["roomIds"], &room_ids)) {
    AnswerBadParameters(callback);
    return;
  }
  const gimbrel::ZariAnswer answer = gimbrel::ClientJoinChatRooms(room_ids);
  Answer(callback, answer);
  Json::Value record(Json::objectValue);
  // The page's own array, not the converted list, so a room sent as the number 7 is recorded as a
  // number.
  record["roomids"] = object["roomIds"];
  record["result"] = std::to_string(answer.code);
  data_reporter::Instance().DoDataReport(1, "joinrooms", record);
}

void ZariExtensionEngine::OnCallMethod_SendRoomMessage(const std::string& params,
                                                       Callback* callback) {
  // Neither logged nor recorded, like the three methods that follow.
  Json::Value object;
  std::vector<std::string> room_ids;
  int32_t priority = 0;
  std::string content;
  // A msgPriority of null reads as 0 and true as 1, while 1.5 and the text "2" are refused.
  if (!ParseParams(params, {"roomIds", "msgPriority", "content"}, &object) ||
      !gimbrel::ReadTextArray(object["roomIds"], &room_ids) ||
      !gimbrel::ReadInt(object["msgPriority"], &priority) ||
      !ReadText(object["content"], &content)) {
    AnswerBadParameters(callback);
    return;
  }
  Answer(callback, gimbrel::ClientSendRoomMessage(room_ids, content, priority));
}

void ZariExtensionEngine::OnCallMethod_SendRoomBinMessage(const std::string& params,
                                                          Callback* callback) {
  Json::Value object;
  std::vector<std::string> room_ids;
  std::string db_key;
  int64_t key_msg_id = 0;
  std::vector<char> content;
  // keyMsgId is read by the decimal rule, so "12abc" gives 12 and "abc" gives 0 instead of a
  // refusal. As text it can carry a full 64-bit id, which a JavaScript number holds exactly only
  // up to 2^53. For content, [72, -1, 256] becomes the bytes 0x48, 0xFF and 0x00.
  if (!ParseParams(params, {"roomIds", "dbKey", "keyMsgId", "content"}, &object) ||
      !gimbrel::ReadTextArray(object["roomIds"], &room_ids) ||
      !ReadText(object["dbKey"], &db_key) ||
      !gimbrel::ReadDecimalInt64(object["keyMsgId"], &key_msg_id) ||
      !gimbrel::ReadByteArray(object["content"], &content)) {
    AnswerBadParameters(callback);
    return;
  }
  Answer(callback, gimbrel::ClientSendRoomBinaryMessage(room_ids, db_key, key_msg_id, content));
}

void ZariExtensionEngine::OnCallMethod_GetRoomHistoryBinMessage(const std::string& params,
                                                                Callback* callback) {
  Json::Value object;
  std::string db_key;
  int64_t last_key_msg_id = 0;
  bool order = false;
  // Stays 0 when the page leaves "count" out, so the client cannot tell that from an explicit 0 or
  // null. A count that is present but not integral refuses the call.
  int32_t count = 0;
  // roomId must be present but is not used.
  if (!ParseParams(params, {"roomId", "dbKey", "lastKeyMsgId", "order"}, &object) ||
      !ReadText(object["dbKey"], &db_key) ||
      !gimbrel::ReadDecimalInt64(object["lastKeyMsgId"], &last_key_msg_id) ||
      !gimbrel::ReadBool(object["order"], &order) ||
      (object.isMember("count") && !gimbrel::ReadInt(object["count"], &count))) {
    AnswerBadParameters(callback);
    return;
  }
  Answer(callback,
         gimbrel::ClientGetRoomHistoryBinaryMessage(db_key, last_key_msg_id, order, count));
}

void ZariExtensionEngine::OnCallMethod_GetRoomBatchHistoryBinaryMessages(const std::string& params,
                                                                         Callback* callback) {
  Json::Value object;
  // An empty list is refused here, unlike the roomIds lists of the other methods.
  if (!ParseParams(params, {"info"}, &object) || !object["info"].isArray() ||
      object["info"].empty()) {
    AnswerBadParameters(callback);
    return;
  }
  // Every entry is checked before the one client call.
  std::vector<gimbrel::HistoryQuery> queries;
  for (const Json::Value& entry : object["info"]) {
    gimbrel::HistoryQuery query;
    // isObject comes first because isMember asserts on a value that is neither an object nor null.
    // msgId is read as a JSON integer, so the text "123" is refused here although lastKeyMsgId of
    // the single-room method accepts it.
    if (!entry.isObject() || !entry.isMember("dbKey") || !entry.isMember("msgId") ||
        !entry.isMember("order") || !entry.isMember("count") ||
        !ReadText(entry["dbKey"], &query.db_key) ||
        !gimbrel::ReadInt64(entry["msgId"], &query.msg_id) ||
        !gimbrel::ReadBool(entry["order"], &query.order) ||
        !gimbrel::ReadInt(entry["count"], &query.count)) {
      // One bad entry refuses the whole batch; the queries gathered so far are dropped and the
      // client is not called.
      AnswerBadParameters(callback);
      return;
    }
    queries.push_back(query);
  }
  Answer(callback, gimbrel::ClientGetRoomBatchHistoryBinaryMessages(queries));
}

void ZariExtensionEngine::OnCallMethod_LeaveChatRooms(const std::string& params,
                                                      Callback* callback) {
  Log(0, "LeaveChatRooms is called");
  Json::Value object;
  std::vector<std::string> room_ids;
  if (!ParseParams(params, {"roomIds"}, &object) ||
      !gimbrel::ReadTextArray(object["roomIds"], &room_ids)) {
    // The answer gives the page its whole text back, at its true length: a
    // child host copies exactly that many bytes. The host's log keeps only
    // what the shown-text rule lets through.
    const std::string prefix =
        "[ZariExtensionEngine::OnCallMethod_LeaveChatRooms] params error, params: ";
    Log(3, prefix + gimbrel::ShownText(params));
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, prefix + params);
    return;
  }
  // Leaving sends no record, while joining does.
  Answer(callback, gimbrel::ClientLeaveChatRooms(room_ids));
}

void ZariExtensionEngine::OnCallMethod_SetDataReportInfo(const std::string& params,
                                                         Callback* callback) {
  Log(0, "SetDataReportInfo is called");
  Json::Value object;
  std::string uid;
  std::string tid;
  if (!ParseParams(params, {"uid", "tid"}, &object) || !ReadText(object["uid"], &uid) ||
      !ReadText(object["tid"], &tid)) {
    AnswerBadParameters(callback);
    return;
  }
  // No chat client call is made: the ids go to the same reporter instance that the other handlers
  // send their records through. With no result code to pass on, success is answered as soon as
  // both texts are read, even if they are empty.
  data_reporter::Instance().SetUserInfo(uid, tid);
  scaffold::AnswerSuccess(callback, "");
}

}  // namespace ems
