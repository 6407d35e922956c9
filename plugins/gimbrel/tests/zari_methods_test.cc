// The page methods over the real chat client, without a server: the client's
// refusal codes show what it was asked.
#include <gtest/gtest.h>

#include "plugins/gimbrel/tests/engine_fixture.h"
#include "plugins/gimbrel/zari_params.h"

namespace gimbrel_test {
namespace {

// A complete set of live info; leaving members out is answered with failure 2.
const char kLiveInfo[] =
    R"({"nickname": "Ann", "liveId": "live1", "businessId": "b", "classId": "c",
        "location": "here"})";
const char kRooms[] = R"({"roomIds": ["A", "B"]})";

// The ports are pasted in as raw JSON, so the caller picks their type as well as their value:
// 70000 gives a number, while "80" with its quotes gives a string.
std::string SdkProperty(const std::string& config_port, const std::string& log_port) {
  return R"({"configServerHostname": "127.0.0.1", "configServerBackupIp": "127.0.0.1",
             "configServerProtocol": "http", "configServerUrl": "/config",
             "configServerPort": )" +
         config_port + R"(, "logServerHostname": "127.0.0.1",
             "logServerBackupIp": "127.0.0.1", "logServerProtocol": "http",
             "logServerUrl": "/log", "logServerPort": )" +
         log_port + "}";
}

using GimbrelMethods = EngineTest;

// Three Inits run on one engine: an empty id (client code 1), a good one (0) and a repeat (19).
// Each is a successful answer to the page, because the client's code travels inside the answer's
// text.
TEST_F(GimbrelMethods, InitAnswersTheModuleFolderAndTellsTheHostTheSdkLogFolder) {
  StartEngine();
  zarn_testing::RecordedAnswer answer = Call("Init", "{}");
  ASSERT_TRUE(answer.success);
  Json::Value parsed = ParseJsonText(answer.text);
  // An empty app id on a client that is not initialised.
  EXPECT_EQ(1, parsed["chat_result_code"].asInt());
  EXPECT_EQ(folder(), parsed["content"].asString());
  EXPECT_EQ('\n', answer.text.back());
  // The folder is listed once although the only Init so far was refused with 1, so telling the
  // host does not depend on the client accepting the app id.
  EXPECT_EQ(std::vector<std::string>{folder() + "ZedaZuvLog"}, host_.api().third_log_dirs());

  EXPECT_EQ(0, ResultCode("Init", R"({"appID": "app1", "appKey": "secret-key"})"));
  EXPECT_EQ(19, ResultCode("Init", R"({"appID": "app1", "appKey": "secret-key"})"));

  std::vector<ZariRecord> records = Records();
  // Refused calls are recorded too: index 0 is the empty Init, 1 the accepted one and 2 the
  // repeat.
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ("zari_log", records[1].logstore);
  EXPECT_EQ("init", records[1].event_name());
  EXPECT_EQ("1", records[1].object["ft"].asString());
  EXPECT_EQ("app1", records[1].content()["appid"].asString());
  // The key's size is all the record gives away: "secret-key" has 10 bytes.
  EXPECT_EQ("<redacted 10 bytes>", records[1].content()["appkey"].asString());
  EXPECT_EQ("0", records[1].content()["result"].asString());
  EXPECT_EQ("19", records[2].content()["result"].asString());
  // The whole record is searched as text, so the key would be found under any member, not just
  // under "appkey".
  for (const ZariRecord& record : Records())
    EXPECT_EQ(std::string::npos, record.object.toStyledString().find("secret-key"));
  const std::vector<std::string> logs = LogTexts();
  // The comparison is for the exact line, so each of the three calls must log its name with
  // nothing of its parameters behind it.
  EXPECT_EQ(3, std::count(logs.begin(), logs.end(), "zari -Init is called"));
}

// Each row: method, parameters, the client's code (or the failure code when
// negative), the record it sends (empty for none).
struct MethodCase {
  const char* method;
  std::string params;
  int result;
  const char* record;
  // The record's whole content, when the row checks it.
  const char* content = "";
};

// Code 11 is the client's own refusal, so getting it shows that the parameters were accepted and
// the call went through; parameters of a wrong type would be answered with failure 2 before that.
// Uninit with no text and Logout with "not json" get 11 as well, so neither depends on its
// parameters.
TEST_F(GimbrelMethods, EveryMethodBeforeInitReachesTheClientOnce) {
  StartEngine();
  const MethodCase kCases[] = {
      {"Uninit", "", 11, "uninit"},
      {"SetLiveInfo", kLiveInfo, 11, "setliveinfo",
       R"({"nickname": "Ann", "liveid": "live1", "businessid": "b", "classid": "c",
           "location": "here", "result": "11"})"},
      {"Login", R"({"userId": "u1", "password": "pw-secret"})", 11, "login",
       R"({"userId": "u1", "result": "11"})"},
      {"Logout", "not json", 11, "logout", R"({"result": "11"})"},
      // roomIds exactly as the page sent them.
      {"JoinChatRooms", R"({"roomIds": ["A", null, 7]})", 11, "joinrooms",
       R"({"roomids": ["A", null, 7], "result": "11"})"},
      {"SendRoomMessage", R"({"roomIds": ["A"], "msgPriority": 1, "content": "hi"})", 11, ""},
      {"SendRoomBinMessage",
       R"({"roomIds": ["A"], "dbKey": "k", "keyMsgId": "123abc", "content": [65, 256, 300]})", 11,
       ""},
      {"GetRoomHistoryBinMessage",
       R"({"roomId": "A", "dbKey": "k", "lastKeyMsgId": "5", "order": true})", 11, ""},
      {"GetRoomBatchHistoryBinaryMessages",
       R"({"info": [{"dbKey": "k", "msgId": 1, "order": false, "count": 3}]})", 11, ""},
      {"LeaveChatRooms", kRooms, 11, ""},
  };
  // A running total over the rows, as the records pile up on one host. It ends at five: Uninit,
  // SetLiveInfo, Login, Logout and JoinChatRooms.
  size_t expected_records = 0;
  for (const MethodCase& c : kCases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(c.result, ResultCode(c.method, c.params));
    std::vector<ZariRecord> records = Records();
    if (*c.record) {
      ++expected_records;
      ASSERT_EQ(expected_records, records.size());
      EXPECT_EQ(c.record, records.back().event_name());
      // The record holds the client's code as text, so 11 is compared as "11".
      EXPECT_EQ(std::to_string(c.result), records.back().content()["result"].asString());
      EXPECT_EQ("1", records.back().object["ft"].asString());
      if (*c.content) {
        EXPECT_EQ(ParseJsonText(c.content), records.back().content());
      }
    }
    // This runs for every row, so a method that should send no record fails here if it sends one.
    EXPECT_EQ(expected_records, records.size());
  }
  // The methods without a record must not use up a number, or the lids of the five records would
  // have gaps.
  ExpectConsecutiveLids(Records());
  // The login row's content shows only userId and result; this search covers the other members and
  // the other records too.
  for (const ZariRecord& record : Records())
    EXPECT_EQ(std::string::npos, record.object.toStyledString().find("pw-secret"));
}

// After a successful Init the client's refusal changes from 11 to 12, which again is only reached
// with accepted parameters. So the rows also show what is let through: a number as roomId, 1 as
// order, and -1 as a content byte.
TEST_F(GimbrelMethods, RoomMethodsBeforeLoginAreRefusedByTheClient) {
  StartEngine();
  // An ASSERT, because without this Init every row below would get 11 instead of 12.
  ASSERT_EQ(0, ResultCode("Init", R"({"appID": "app1", "appKey": "key1"})"));
  EXPECT_EQ(0, ResultCode("SetLiveInfo", kLiveInfo));
  // Only the method, the parameters and the result are read in this test. The empty fourth column
  // is a filler and does not say that these methods send no record.
  const MethodCase kCases[] = {
      {"JoinChatRooms", kRooms, 12, ""},
      {"LeaveChatRooms", kRooms, 12, ""},
      {"SendRoomMessage", R"({"roomIds": ["A"], "msgPriority": 0, "content": "x"})", 12, ""},
      {"SendRoomBinMessage",
       R"({"roomIds": ["A"], "dbKey": "k", "keyMsgId": "abc", "content": [-1]})", 12, ""},
      // Without count, with count 0 and with a count: the client's two forms.
      {"GetRoomHistoryBinMessage",
       R"({"roomId": 5, "dbKey": "k", "lastKeyMsgId": "1", "order": false})", 12, ""},
      {"GetRoomHistoryBinMessage",
       R"({"roomId": "A", "dbKey": "k", "lastKeyMsgId": "1", "order": false, "count": 0})", 12, ""},
      {"GetRoomHistoryBinMessage",
       R"({"roomId": "A", "dbKey": "k", "lastKeyMsgId": "1", "order": 1, "count": 20})", 12, ""},
      {"GetRoomBatchHistoryBinaryMessages",
       R"({"info": [{"dbKey": "k", "msgId": 1, "order": true, "count": 3},
                    {"dbKey": "j", "msgId": 2, "order": false, "count": 1}]})",
       12, ""},
  };
  for (const MethodCase& c : kCases) {
    // GetRoomHistoryBinMessage has three rows, so the method's name alone would not tell which one
    // failed.
    SCOPED_TRACE(c.method + std::string(" ") + c.params);
    EXPECT_EQ(c.result, ResultCode(c.method, c.params));
  }
}

TEST_F(GimbrelMethods, SdkPropertyPortsAreCutTo16BitsAndRecorded) {
  StartEngine();
  EXPECT_EQ(0, ResultCode("SetSDKProperty", SdkProperty("70000", "8080")));
  std::vector<ZariRecord> records = Records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("setsdkproperty", records[0].event_name());
  const Json::Value& content = records[0].content();
  // Only the low 16 bits are kept: 70000 - 65536 = 4464. The record shows the port after the cut,
  // not the number the page sent.
  EXPECT_EQ(4464, content["configServerPort"].asInt());
  // asInt would also convert other kinds of value, so the type is checked on its own: ports are
  // recorded as numbers, while result is a text.
  EXPECT_TRUE(content["configServerPort"].isIntegral());
  EXPECT_EQ(8080, content["logServerPort"].asInt());
  EXPECT_EQ("/config", content["configServerUrl"].asString());
  EXPECT_EQ("/log", content["logServerUrl"].asString());
  EXPECT_EQ("0", content["result"].asString());

  // A negative port is not cut like 70000 but refused as a wrong parameter, and the record count
  // stays at the one from the first call.
  zarn_testing::RecordedAnswer bad = Call("SetSDKProperty", SdkProperty("-1", "8080"));
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(2, bad.code);
  EXPECT_EQ(1u, Records().size());
}

// Each name differs from a real one in case, by a trailing space or altogether. An unknown name is
// answered with failure 1, which keeps it apart from failure 2 for wrong parameters; "{}" would
// not do for Login, so the name must be judged first.
TEST_F(GimbrelMethods, NamesAreExactAndCaseSensitive) {
  StartEngine();
  for (const char* name : {"login", "Foo", "", "Init ", "INIT"}) {
    SCOPED_TRACE(name);
    zarn_testing::RecordedAnswer answer = Call(name, "{}");
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(1, answer.code);
    EXPECT_EQ("", answer.text);
  }
  EXPECT_TRUE(Records().empty());
}

TEST_F(GimbrelMethods, SetDataReportInfoChangesTheNextRecordsUser) {
  StartEngine();
  // Logout serves as the probe: it needs no parameters and sends a record each time, even when the
  // client refuses it with 11.
  ASSERT_EQ(11, ResultCode("Logout", ""));
  // Until the page has reported its user, both ids are recorded as a dash.
  EXPECT_EQ("-", Records().back().object["uid"].asString());
  EXPECT_EQ("-", Records().back().object["tid"].asString());

  zarn_testing::RecordedAnswer answer = Call("SetDataReportInfo", R"({"uid": "u7", "tid": 42})");
  EXPECT_TRUE(answer.success);
  EXPECT_EQ("", answer.text);
  ASSERT_EQ(11, ResultCode("Logout", ""));
  EXPECT_EQ("u7", Records().back().object["uid"].asString());
  // The page sent tid as the number 42; the record carries it as text like its other fields.
  EXPECT_EQ("42", Records().back().object["tid"].asString());

  // Both ids are required, so leaving out tid fails the call even though uid is good.
  zarn_testing::RecordedAnswer bad = Call("SetDataReportInfo", R"({"uid": "u8"})");
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(2, bad.code);
}

TEST_F(GimbrelMethods, RecordsCarryTheirFieldsAsTexts) {
  host_.api().set_server_time_diff(5000);
  StartEngine();
  // The exact moment of the record cannot be known, so the clock is read on both sides of the call
  // and stime must fall between the two readings once 5000 ms are added. A record made 2 ms after
  // the first reading carries before + 5002.
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  ASSERT_EQ(11, ResultCode("Logout", ""));
  const int64_t after = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  std::vector<ZariRecord> records = Records();
  ASSERT_EQ(1u, records.size());
  const Json::Value& object = records[0].object;
  const std::map<std::string, std::string> kFixed = {
      {"bl", "1"},     {"bt", "11"}, {"ft", "1"},
      {"st", "2"},     {"pid", "-"}, {"guid", zarn_testing::FakeApiDelegate::kDeviceId},
      {"log_ver", "1"}};
  for (const auto& field : kFixed) {
    SCOPED_TRACE(field.first);
    // The type has to be checked first, because asString turns the number 1 into "1" as well and
    // the comparison below would not notice.
    ASSERT_TRUE(object[field.first].isString());
    EXPECT_EQ(field.second, object[field.first].asString());
  }
  for (const char* key : {"uid", "tid", "stime", "lid"})
    EXPECT_TRUE(object[key].isString()) << key;
  ASSERT_TRUE(object["lc"].isObject());
  EXPECT_EQ("logout", object["lc"]["event_name"].asString());
  const int64_t stime = std::stoll(object["stime"].asString());
  EXPECT_GE(stime, before + 5000);
  EXPECT_LE(stime, after + 5000);
  // Closes the list of fields: seven fixed ones, four that vary (uid, tid, stime, lid) and lc make
  // 12, so a field added to the records has to be added here too.
  EXPECT_EQ(12u, object.size());
}

// Hostile parameters: each answered once with failure 2, no record, no call.
TEST_F(GimbrelMethods, WrongParameterTypesAnswerTwoWithoutACall) {
  StartEngine();
  // 1099511627776 is 2 to the power of 40, a whole number too large for 32 bits, so it is refused
  // for its range and not its type. In the batch whose second msgId is 1.5 the first entry is
  // good, which shows that one bad entry refuses the whole call. LeaveChatRooms has no row because
  // its failure answer carries a text, while the loop expects an empty one.
  const std::pair<const char*, std::string> kCases[] = {
      {"Init", "not json"},
      {"Init", "[1]"},
      {"Init", R"({"appID": ["a"], "appKey": "k"})"},
      {"Init", R"({"appID": "a", "appKey": {}})"},
      {"SetLiveInfo", R"({"nickname": "Ann"})"},
      {"SetLiveInfo", R"({"nickname": [], "liveId": "l", "businessId": "b", "classId": "c",
                          "location": "x"})"},
      {"Login", R"({"userId": "u"})"},
      {"Login", R"({"userId": "u", "password": {}})"},
      {"JoinChatRooms", R"({"roomIds": "x"})"},
      {"JoinChatRooms", R"({"roomIds": {}})"},
      {"JoinChatRooms", R"({"roomIds": 5})"},
      {"JoinChatRooms", R"({"roomIds": null})"},
      {"JoinChatRooms", "{}"},
      {"SendRoomMessage", R"({"roomIds": ["A"], "msgPriority": "high", "content": "x"})"},
      {"SendRoomMessage", R"({"roomIds": ["A"], "msgPriority": 1099511627776, "content": "x"})"},
      {"SendRoomMessage", R"({"roomIds": ["A"], "msgPriority": 1.5, "content": "x"})"},
      {"SendRoomMessage", R"({"roomIds": ["A"], "msgPriority": 1, "content": [1]})"},
      {"SendRoomMessage", R"({"roomIds": "A", "msgPriority": 1, "content": "x"})"},
      {"SendRoomBinMessage",
       R"({"roomIds": ["A"], "dbKey": "k", "keyMsgId": "1", "content": "abc"})"},
      {"SendRoomBinMessage",
       R"({"roomIds": ["A"], "dbKey": "k", "keyMsgId": "1", "content": ["a"]})"},
      {"SendRoomBinMessage",
       R"({"roomIds": ["A"], "dbKey": "k", "keyMsgId": "1", "content": [1.5]})"},
      {"SendRoomBinMessage", R"({"roomIds": ["A"], "dbKey": "k", "keyMsgId": [], "content": [1]})"},
      {"SendRoomBinMessage", R"({"roomIds": ["A"], "dbKey": "k", "content": [1]})"},
      {"GetRoomHistoryBinMessage",
       R"({"roomId": "A", "dbKey": "k", "lastKeyMsgId": "1", "order": "yes"})"},
      {"GetRoomHistoryBinMessage",
       R"({"roomId": "A", "dbKey": "k", "lastKeyMsgId": "1", "order": true, "count": 1099511627776})"},
      {"GetRoomHistoryBinMessage", R"({"dbKey": "k", "lastKeyMsgId": "1", "order": true})"},
      {"GetRoomBatchHistoryBinaryMessages", R"({"info": []})"},
      {"GetRoomBatchHistoryBinaryMessages", R"({"info": {}})"},
      {"GetRoomBatchHistoryBinaryMessages", R"({"info": [1]})"},
      {"GetRoomBatchHistoryBinaryMessages",
       R"({"info": [{"dbKey": "k", "msgId": 1, "order": true}]})"},
      {"GetRoomBatchHistoryBinaryMessages",
       R"({"info": [{"dbKey": "k", "msgId": 1, "order": true, "count": 1},
                    {"dbKey": "k", "msgId": 1.5, "order": true, "count": 1}]})"},
      {"SetSDKProperty", SdkProperty("\"80\"", "80")},
      {"SetSDKProperty", "{}"},
      {"SetDataReportInfo", "[]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.first + std::string(" ") + c.second);
    // The same engine takes all the rows, so a failed call must also leave it able to answer the
    // next one.
    zarn_testing::RecordedAnswer answer = Call(c.first, c.second);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(2, answer.code);
    EXPECT_EQ("", answer.text);
  }
  EXPECT_TRUE(Records().empty());
  // No call reached the client: it is still uninitialised, and still takes an
  // Init.
  EXPECT_EQ(0, ResultCode("Init", R"({"appID": "app1", "appKey": "key1"})"));
}

// The answer gives the page its own text back whole; the log line shows it
// only while it is small, and names a megabyte of it by its size.
TEST_F(GimbrelMethods, LeaveChatRoomsAnswersItsOwnTextAtItsTrueLength) {
  StartEngine();
  // The same prefix opens the answer and the log line; the log line only has "zari -" in front of
  // it.
  const std::string prefix =
      "[ZariExtensionEngine::OnCallMethod_LeaveChatRooms] params error, params: ";
  // The text is valid JSON and wrong only in that roomIds is a string. Its size is 13 + 1048576 +
  // 2 bytes, so the log line must say "(1048591 bytes, not shown)".
  const std::string large = R"({"roomIds": ")" + std::string(1 << 20, 'x') + R"("})";
  struct Case {
    std::string params;
    std::string logged;
  } const kCases[] = {
      {R"({"roomIds": "x"})", R"({"roomIds": "x"})"},
      {"nope", "nope"},
      {large, "(" + std::to_string(large.size()) + " bytes, not shown)"},
  };
  for (const Case& c : kCases) {
    // Shortened so that a failure does not print the megabyte of the last case.
    SCOPED_TRACE(c.params.substr(0, 40));
    zarn_testing::RecordedAnswer answer = Call("LeaveChatRooms", c.params);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(2, answer.code);
    // The answer is compared with the full parameters in all three cases, including the large one;
    // only the log line is shortened.
    EXPECT_EQ(prefix + c.params, answer.text);
    bool logged = false;
    for (const zarn_testing::RecordedLogLine& line : host_.api().log_lines()) {
      // Every line is held to this bound, not just the expected one, so no other line may carry
      // the large text either. The 4096 bytes leave room for the words around the shown text.
      EXPECT_LT(line.text.size(), gimbrel::kMaxShownTextBytes + 4096);
      // The log holds lines of other calls and levels as well, so the flag gathers over the whole
      // list: one line at level 3 with exactly this text is enough.
      logged |= line.level == 3 && line.text == "zari -" + prefix + c.logged;
    }
    EXPECT_TRUE(logged);
  }
  EXPECT_TRUE(Records().empty());
}

}  // namespace
}  // namespace gimbrel_test
