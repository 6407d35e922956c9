// libGimbrel.so in a process of its own, the generic stdin client, loaded
// from a temp folder that holds it and libQuillet.so. The client links
// neither the engine nor the chat SDK, so the SDK beside the plug-in is the
// one that loads. Its logins go through the loopback configuration and
// dispatch services to the fake chat server.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "plugins/gimbrel/tests/chat_services.h"
#include "proto/ChatV2Pro.h"
#include "testing/stdin_client/stdin_client_process.h"
#include "testing/support/client_install.h"
#include "testing/support/process_probe.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace {

using gimbrel_testing::ChatServices;
using Server = testing_chat::FakeChatServer;

// The tests rely on the nickname: the login's answer event must give "Ann" back in its userInfor.
const char kLiveInfo[] =
    R"({"nickname": "Ann", "liveId": "live1", "businessId": "b", "classId": "c", "location": "x"})";

// Also used for expected values, so that Parse("[65, -1]") is compared as JSON and spacing in the
// text does not matter.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

// Wall-clock time, because it is compared with the stime of the plug-in's records; durations in
// the tests use steady_clock instead.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The result is handed to the client process at its start, so this test's own environment is left
// as it is.
std::vector<std::string> ClientEnvironment() {
  // Loopback services only, whatever proxy the machine names.
  std::vector<std::string> environment = {"no_proxy=127.0.0.1,localhost",
                                          "NO_PROXY=127.0.0.1,localhost"};
#if defined(__SANITIZE_ADDRESS__)
  // This LeakSanitizer reads garbage dynamic thread-local ranges of the chat
  // SDK's threads (the SDK is loaded with dlopen) and crashes at exit;
  // without them it can only report more, never less.
  const char* inherited = getenv("LSAN_OPTIONS");
  // The inherited options are kept and use_tls goes last, since the sanitizers let a later option
  // win over an earlier one. With nothing inherited the text is "LSAN_OPTIONS=:use_tls=0".
  environment.push_back(std::string("LSAN_OPTIONS=") + (inherited ? inherited : "") +
                        ":use_tls=0");
#endif
  return environment;
}

bool HoldsSdkLog(const std::string& folder) {
  std::error_code error;
  // With the error_code overload a folder that does not exist yet gives an empty range instead of
  // an exception, so the function can be polled before the SDK has made its folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().find("DAZUZA") != std::string::npos)
      return true;
  }
  return false;
}

ChatV2Pro::IdEntity Bob() {
  ChatV2Pro::IdEntity user;
  user.jwId = "bob-id";
  user.nickname = "Bob";
  return user;
}

// A room message as the server would push it. The content is given as raw bytes and encoded here,
// because the wire carries base64 text: "a" travels as "YQ==". A test that wants a particular
// encoded text overwrites content afterwards.
ChatV2Pro::RecvRoomBinMessage BinaryMessage(const std::string& msgId,
                                            const std::string& room,
                                            const std::string& content) {
  ChatV2Pro::RecvRoomBinMessage message;
  message.msgId = msgId;
  message.roomId = room;
  message.from = Bob();
  message.content = platform::base::Base64Encode(content);
  return message;
}

// Answers with `answer`, then pushes `notices` right behind it.
template <typename Answer, typename Notice>
Server::Reactor AnswerThenPush(uint32_t answerCmd,
                               const Answer& answer,
                               uint32_t noticeCmd,
                               const std::vector<Notice>& notices) {
  // Captures by value: the reactor stays with the server after the caller's answer and notices are
  // gone. The request frame is ignored, so trace ids must be chosen by the test beforehand.
  // Notices keep the order of the vector, and an empty vector gives the answer alone.
  return [=](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answerCmd = answerCmd;
    reaction.plainBody = Server::EncodeBody(answer);
    for (const Notice& notice : notices) {
      Server::ReactionPush push;
      push.cmd = noticeCmd;
      push.plainBody = Server::EncodeBody(notice);
      reaction.pushes.push_back(push);
    }
    return reaction;
  };
}

// Drives the plug-in through the client's commands and judges it by two things: the lines the
// client prints, and the frames the fake server received. Output lines pile up over a test, so a
// test notes the line count before an action and searches from there; otherwise an event of an
// earlier step could satisfy the wait.
class GimbrelInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(services_.started());
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(STDIN_CLIENT_PATH, client_));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(GIMBREL_PATH, folder_.Path("libGimbrel.so")));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(QUILLET_PATH, folder_.Path("libQuillet.so")));
    // The copies must be in place by now, since the client gets the plug-in's path as an argument.
    // The stime checks below use the same 5000 as their offset, so the two have to change
    // together.
    ASSERT_TRUE(process_.Start(client_, {folder_.Path("libGimbrel.so"), "chat", "5000"},
                               ClientEnvironment()));
  }

  // The chat_result_code of a page call's answer; -1000 - code for a failure.
  int Code(const std::string& method, const std::string& params) {
    Json::Value answer = process_.Call(method, params);
    // Checked before parsing, because the text of a refused call is a plain sentence and not JSON.
    // A refusal with code 2 becomes -1002, which cannot be taken for a small result code such as 0
    // or 19.
    if (!answer["success"].asBool())
      return -1000 - answer["code"].asInt();
    return Parse(answer["text"].asString())["chat_result_code"].asInt();
  }

  // The data of the events named |name| from output line |from| on, once
  // there are |count| of them (or at the time-out).
  std::vector<Json::Value> Events(const std::string& name, size_t count, size_t from = 0) {
    std::vector<Json::Value> found;
    zarn_testing::WaitUntil(
        [&] {
          // Each poll scans again from the same line, so what the last poll found has to go or it
          // would be counted twice.
          found.clear();
          std::vector<Json::Value> lines = process_.Lines();
          for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i]["event"].asString() == name)
              found.push_back(Parse(lines[i]["data"].asString()));
          }
          // More than |count| events may be there when the poll ends. Callers that need an exact
          // number compare the size themselves, which also catches a time-out.
          return found.size() >= count;
        },
        std::chrono::milliseconds(zarn_testing::kStdinClientWaitMs));
    return found;
  }
  // The first matching event. After a time-out the result is a null value, which jsoncpp reads as
  // 0 or as empty text, so a check on a field that is neither shows that the event came.
  Json::Value Event(const std::string& name, size_t from = 0) {
    std::vector<Json::Value> events = Events(name, 1, from);
    return events.empty() ? Json::Value() : events[0];
  }

  // Init, the services, the live info and a login the server accepts; waits
  // for the login's answer event.
  void LogIn(bool call_init = true) {
    // Both marks are taken before the first call. A test may log in several times in one process,
    // and neither the older answer events nor the login frames the server already counted may be
    // mistaken for the new ones.
    const size_t from = process_.Lines().size();
    const size_t logins = services_.chat.FramesOf(10).size();
    // Skipped when the test has already made the Init call itself to look at its answer: a second
    // Init on an initialised client does not answer 0.
    if (call_init) {
      ASSERT_EQ(0, Code("Init", ChatServices::InitParams()));
    }
    ASSERT_EQ(0, Code("SetSDKProperty", services_.SdkProperty()));
    ASSERT_EQ(0, Code("SetLiveInfo", kLiveInfo));
    ASSERT_EQ(0, Code("Login", ChatServices::LoginParams("u1")));
    const Json::Value answer = Event("onLoginResponse", from);
    ASSERT_EQ(0, answer["code"].asInt()) << answer;
    // Exactly one more login frame: the page's single Login must not reach the server twice.
    EXPECT_EQ(logins + 1, services_.chat.FramesOf(10).size());
    // The page's app id and key signed both queries.
    EXPECT_EQ(0u, services_.http.BadSignatures(zarn_testing::ChatServices::Service::kConfig));
    EXPECT_EQ(0u, services_.http.BadSignatures(zarn_testing::ChatServices::Service::kDispatch));
  }

  void Join(const std::vector<std::string>& rooms) {
    const size_t from = process_.Lines().size();
    Json::Value params(Json::objectValue);
    for (const std::string& room : rooms)
      params["roomIds"].append(room);
    ASSERT_EQ(0, Code("JoinChatRooms", platform::base::WriteCompactJson(params)));
    // One call for several rooms is answered by one event per room, in the order of the request,
    // which is why the loop below can compare by index.
    std::vector<Json::Value> joins = Events("onJoinRoomResponse", rooms.size(), from);
    ASSERT_EQ(rooms.size(), joins.size());
    for (size_t i = 0; i < rooms.size(); ++i) {
      EXPECT_EQ(rooms[i], joins[i]["roomId"].asString());
      EXPECT_EQ(0, joins[i]["code"].asInt());
    }
  }

  // Encodes the body and hands back the server's result. Most tests assert it, while the flood
  // takes false as its sign to stop.
  template <typename S>
  bool Push(uint32_t cmd, const S& body) {
    return services_.chat.Push(cmd, 0, Server::EncodeBody(body), true);
  }

  // The records the host was given, parsed, in order.
  std::vector<Json::Value> Records() {
    // Records are printed among the events and answers as lines of their own, with the record
    // itself as JSON text in "json"; it needs a second parse before its fields can be read.
    std::vector<Json::Value> records;
    for (const Json::Value& line : process_.Lines()) {
      if (line["report"] == "zari_log")
        records.push_back(Parse(line["json"].asString()));
    }
    return records;
  }
  // Both values must be found in the same record. The search covers the whole output, and as a
  // record is written after the event it belongs to, callers poll this with WaitUntil.
  bool HasRecord(const std::string& event_name, const std::string& ft) {
    for (const Json::Value& record : Records()) {
      if (record["lc"]["event_name"] == event_name && record["ft"] == ft)
        return true;
    }
    return false;
  }

  // Declared before the process, so it is destroyed after it: the client never outlives the server
  // and the folders it uses.
  ChatServices services_;
  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder folder_;
  // Initialised from program_, which therefore has to be declared above it.
  const std::string client_ = program_.Path("extension_stdin_client");
  zarn_testing::StdinClientProcess process_;
};

// Two full cycles of load, init, login, uninit and unload in one process, the first with a flood
// of messages running into its uninit. Init is called by hand the first time, so that its answer
// and the first record can be examined.
TEST_F(GimbrelInProcess, InitLoginRecordsAndTeardownDuringAMessageFlood) {
  const int64_t before = NowMs();
  Json::Value init = process_.Call("Init", ChatServices::InitParams());
  ASSERT_TRUE(init["success"].asBool()) << init;
  Json::Value answer = Parse(init["text"].asString());
  EXPECT_EQ(0, answer["chat_result_code"].asInt());
  const std::string folder = answer["content"].asString();
  EXPECT_EQ(folder_.path() + "/", folder);
  // WaitFor gives the matching line, an object, so isObject tells that it came. The line names the
  // log folder, which must lie below the folder that Init answered.
  EXPECT_TRUE(process_
                  .WaitFor([&](const Json::Value& line) {
                    return line["third_log_dir"].asString() == folder + "ZedaZuvLog";
                  })
                  .isObject());
  Json::Value init_record = Parse(
      process_.WaitFor([](const Json::Value& line) { return line["report"] == "zari_log"; })["json"]
          .asString());
  // The record is written after the answer: the bound is when it arrived.
  const int64_t after = NowMs();
  EXPECT_EQ("1", init_record["lid"].asString());
  // The record shows the length of the key in place of its text.
  EXPECT_EQ("<redacted 10 bytes>", init_record["lc"]["event_content"]["appkey"].asString());
  // The stime runs 5000 ms ahead of the clock. If Init began at 1000000 and the record was seen at
  // 1000200, the stime must lie between 1005000 and 1005200.
  const int64_t stime = std::stoll(init_record["stime"].asString());
  EXPECT_GE(stime, before + 5000);
  EXPECT_LE(stime, after + 5000);

  LogIn(/*call_init=*/false);
  // The SDK writes its own log below the plug-in's folder.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return HoldsSdkLog(folder + "ZedaZuvLog"); }));
  Join({"A"});

  // A flood of room messages that the delivery thread hands on while
  // Uninitialize runs; nothing is printed as an event after it returns.
  std::atomic<bool> stop{false};
  // Pushes from a thread of its own, so that messages keep coming while the main thread tears the
  // plug-in down. It ends after 5000 messages, at the stop flag, or at the first push the server
  // cannot make.
  std::thread flood([&] {
    for (int64_t i = 0; i < 5000 && !stop; ++i) {
      ChatV2Pro::RecvRoomMessage message;
      message.msgId = 10000 + i;
      message.roomId = "A";
      message.from = Bob();
      message.content = "flood";
      if (!Push(52, message))
        break;
    }
  });
  // Waits until delivery is under way; an uninit sent earlier might meet no message at all.
  Events("onRecvRoomMessage", 20);
  const auto uninit_start = std::chrono::steady_clock::now();
  // Sent and acknowledged as two steps, so the time measured runs from the sending to the moment
  // the client reports that the teardown is done.
  const int uninit = process_.Send("uninit");
  ASSERT_TRUE(process_.Acknowledged(uninit));
  EXPECT_LT(std::chrono::steady_clock::now() - uninit_start, std::chrono::seconds(10));
  // Marked while the flood may still be pushing, and before it is told to stop: an event printed
  // behind this line was handed on after the uninit had returned.
  const size_t at_uninit = process_.Lines().size();
  stop = true;
  flood.join();
  // Proof that the delivery thread has moved on: a new cycle's login answer.
  ASSERT_EQ(0, process_.Command("init"));
  // Closes the window. Events behind this mark may belong to the new cycle, whose login prints its
  // own.
  const size_t at_init = process_.Lines().size();
  LogIn();
  std::vector<Json::Value> lines = process_.Lines();
  for (size_t i = at_uninit; i < at_init; ++i)
    EXPECT_FALSE(lines[i].isMember("event")) << lines[i];
  // Record ids count 1, 2, 3 through both cycles: the uninit neither restarts the numbering nor
  // leaves a gap. The chat password must not turn up in the text of a record.
  int records = 0;
  for (const Json::Value& line : lines) {
    if (line["report"] != "zari_log")
      continue;
    ++records;
    EXPECT_EQ(std::to_string(records), Parse(line["json"].asString())["lid"].asString());
    EXPECT_EQ(std::string::npos, line["json"].asString().find(gimbrel_testing::kChatPassword));
  }

  // Unloading unmaps the plug-in and leaves the chat SDK mapped.
  ASSERT_EQ(0, process_.Command("uninit"));
  ASSERT_EQ(0, process_.Command("unload"));
  EXPECT_FALSE(zarn_testing::MapsHold(process_.pid(), folder_.Path("libGimbrel.so")));
  EXPECT_TRUE(zarn_testing::MapsHold(process_.pid(), folder_.Path("libQuillet.so")));
  // Counted after the first unload and not before the load, because the chat SDK stays mapped and
  // may keep threads. The second cycle has to end at the same number.
  const int threads_after_first = zarn_testing::ThreadCount(process_.pid());

  // A second load runs a whole cycle on the same, uninitialised client, and
  // leaves no more threads behind than the first.
  ASSERT_EQ(0, process_.Command("load"));
  ASSERT_EQ(0, process_.Command("init"));
  LogIn();
  ASSERT_EQ(0, process_.Command("uninit"));
  ASSERT_EQ(0, process_.Command("unload"));
  EXPECT_FALSE(zarn_testing::MapsHold(process_.pid(), folder_.Path("libGimbrel.so")));
  EXPECT_EQ(threads_after_first, zarn_testing::ThreadCount(process_.pid()));
  EXPECT_EQ(0, process_.Quit());
}

TEST_F(GimbrelInProcess, LoginRoomsAndTextMessages) {
  LogIn();
  // The link's states before the answer: connecting, then connected.
  std::vector<int> states;
  // Stops at the first login answer, so that later changes of the link do not enter the list.
  for (const Json::Value& line : process_.Lines()) {
    if (line["event"] == "onLoginResponse")
      break;
    if (line["event"] == "onNetStatusChanged")
      states.push_back(Parse(line["data"].asString())["netStatus"].asInt());
  }
  EXPECT_EQ((std::vector<int>{3, 4}), states);
  const Json::Value login = Event("onLoginResponse");
  EXPECT_EQ("Ann", login["userInfor"]["nickname"].asString());
  EXPECT_TRUE(login["userInfor"].isMember("jwid"));
  EXPECT_TRUE(process_
                  .WaitFor([](const Json::Value& line) {
                    return line["log"] == "zari -onLoginResponse sendEvent";
                  })
                  .isObject());
  // Each record goes to the host after its event, on a line of its own: the
  // log line above comes before both.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return HasRecord("netstatus", "1"); }));
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return HasRecord("onlogin", "3"); }));
  // The dispatch service's token reached the chat server, signed with the
  // password.
  EXPECT_TRUE(services_.chat.LastTokenValid());

  Join({"A", "B"});
  // Marked after the joins. Both pushes below are searched from here, which works because their
  // events have different names.
  size_t from = process_.Lines().size();
  ChatV2Pro::JoinRoomNotice joined;
  joined.roomId = "A";
  joined.user = Bob();
  ASSERT_TRUE(Push(33, joined));
  const Json::Value notice = Event("onJoinRoomNotice", from);
  EXPECT_EQ("A", notice["roomId"].asString());
  EXPECT_EQ("Bob", notice["userInfo"]["nickname"].asString());
  ChatV2Pro::JoinRoomUserListNotice users;
  users.roomId = "A";
  users.users = {Bob()};
  ASSERT_TRUE(Push(35, users));
  const Json::Value list = Event("onRecvRoomUserList", from);
  EXPECT_EQ("A", list["roomId"].asString());
  ASSERT_EQ(1u, list["userList"].size()) << list;
  EXPECT_EQ("bob-id", list["userList"][0]["jwid"].asString());

  from = process_.Lines().size();
  ASSERT_EQ(0, Code("SendRoomMessage",
                    R"({"roomIds": ["A", "B"], "msgPriority": 1, "content": "hi"})"));
  const std::vector<Json::Value> sends = Events("onSendRoomMessageResponse", 2, from);
  // Two rooms in one call give two answer events, in the order of the request, and both carry the
  // same message id.
  ASSERT_EQ(2u, sends.size());
  std::vector<std::string> rooms;
  for (const Json::Value& send : sends) {
    rooms.push_back(send["toRoomId"].asString());
    EXPECT_EQ(0, send["code"].asInt());
    // The server's fresh message id; the previous one is the payload's too.
    EXPECT_EQ(1001, send["msgId"].asInt64()) << send;
    EXPECT_TRUE(send["preMsgId"].isIntegral()) << send;
  }
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), rooms);
  // Looks at the other end as well: the text the server decodes must be the one the page passed.
  ChatV2Pro::SendRoomMessage sent;
  ASSERT_TRUE(Server::DecodeBody(services_.chat.FramesOf(50).at(0).plainBody, &sent));
  EXPECT_EQ("hi", sent.content);

  ChatV2Pro::RecvRoomMessage message;
  message.priority = 1;
  message.msgId = 77;
  message.roomId = "B";
  message.from = Bob();
  message.content = "hello";
  ASSERT_TRUE(Push(52, message));
  const Json::Value received = Event("onRecvRoomMessage", from);
  EXPECT_EQ("hello", received["content"].asString());
  EXPECT_EQ("B", received["toRoomId"].asString());
  EXPECT_EQ(77, received["msgId"].asInt64());
  EXPECT_EQ("Bob", received["fromUserInfo"]["nickname"].asString());
}

// The server's answers are set up by the test here. Each reaction has to be in place before the
// call that triggers it, as the server answers as soon as the request arrives.
TEST_F(GimbrelInProcess, BinarySendHistoryAndBatchHistory) {
  LogIn();
  Join({"A"});
  ChatV2Pro::SendRoomBinMessageResp sendAnswer;
  sendAnswer.body.msgId = "900";
  sendAnswer.body.results.emplace_back();
  sendAnswer.body.results.back().roomId = "A";
  // No notice follows this answer. The empty vector still needs an element type for the template
  // to be deduced; the type and the command 0 are not used.
  services_.chat.SetReaction(
      90, AnswerThenPush(91, sendAnswer, 0, std::vector<ChatV2Pro::Kickout>{}));
  size_t from = process_.Lines().size();
  ASSERT_EQ(0, Code("SendRoomBinMessage",
                    R"({"roomIds": ["A"], "dbKey": "k", "keyMsgId": "123abc", "content": [65, 256, 300]})"));
  const Json::Value sendEvent = Event("onSendRoomBinMessageResp", from);
  EXPECT_EQ(0, sendEvent["code"].asInt()) << sendEvent;
  EXPECT_EQ(900, sendEvent["msgId"].asInt64());
  ChatV2Pro::SendRoomBinMessage request;
  ASSERT_TRUE(Server::DecodeBody(services_.chat.FramesOf(90).at(0).plainBody, &request));
  // Each number is cut to its low byte: 256 becomes 0, and 300 becomes 300 - 256 = 44, which is
  // 2C.
  EXPECT_EQ("QQAs", request.content);  // the bytes 41 00 2C
  // Of "123abc" only the leading digits are sent.
  EXPECT_EQ("123", request.keyMsgId);
  EXPECT_EQ("k", request.dbKey);

  ChatV2Pro::RecvRoomBinMessage pushed = BinaryMessage("5", "A", "");
  // Set in encoded form: "Qf8=" holds the bytes 41 and FF. The page gets bytes as signed numbers,
  // hence 65 and -1.
  pushed.content = "Qf8=";
  ASSERT_TRUE(Push(92, pushed));
  const Json::Value binary = Event("onRecvRoomBinMessageNotice", from);
  EXPECT_EQ(Parse("[65, -1]"), binary["content"]) << binary;

  ChatV2Pro::GetRoomHistoryBinMessageResp historyAnswer;
  // The answer and both notices carry the same trace id, which ties the notices to this request.
  historyAnswer.body.traceId = "1001";
  ChatV2Pro::GetRoomHistoryBinMessageNotice first;
  first.traceId = "1001";
  first.isEnd = false;  // true is the wire default
  first.msgs = {BinaryMessage("1", "room7", "a"), BinaryMessage("2", "room7", "bc")};
  ChatV2Pro::GetRoomHistoryBinMessageNotice last;
  last.traceId = "1001";
  last.isEnd = true;
  last.msgs = {BinaryMessage("3", "room7", std::string("\xff", 1))};
  services_.chat.SetReaction(
      94, AnswerThenPush(95, historyAnswer, 96,
                         std::vector<ChatV2Pro::GetRoomHistoryBinMessageNotice>{first, last}));
  from = process_.Lines().size();
  ASSERT_EQ(0, Code("GetRoomHistoryBinMessage",
                    R"({"roomId": "A", "dbKey": "room7", "lastKeyMsgId": "0", "order": false, "count": 20})"));
  // Waits for the history's event and leaves the result aside, because the loop below needs the
  // names of all events since the mark, in their order.
  Events("onGetRoomHistoryBinMessageNotice", 1, from);
  std::vector<Json::Value> lines = process_.Lines();
  std::vector<std::string> names;
  std::vector<Json::Value> datas;
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].isMember("event")) {
      names.push_back(lines[i]["event"].asString());
      datas.push_back(Parse(lines[i]["data"].asString()));
    }
  }
  // Two notices came from the server, but the page gets one event, after the answer: the messages
  // are gathered until the notice with isEnd set.
  ASSERT_EQ((std::vector<std::string>{"onGetRoomHistoryBinMessageResp",
                                      "onGetRoomHistoryBinMessageNotice"}),
            names);
  EXPECT_EQ(Parse(R"({"code": 0, "msg": ""})"), datas[0]);
  ASSERT_TRUE(datas[1].isArray()) << datas[1];
  // Two messages from the first notice and one from the last, in the order they arrived.
  ASSERT_EQ(3u, datas[1].size()) << datas[1];
  EXPECT_EQ(Parse("[98, 99]"), datas[1][1]["content"]);
  EXPECT_EQ(Parse("[-1]"), datas[1][2]["content"]);
  // The wire has the id as the text "3"; the page gets a number.
  EXPECT_EQ(3, datas[1][2]["msgId"].asInt64());

  ChatV2Pro::GetRoomBatchHistoryBinMessageResp batchAnswer;
  batchAnswer.body.traceId = "00123";
  // The notice for B goes first, and B is also first in the request, so the order checked below
  // can come from neither.
  ChatV2Pro::GetRoomBatchHistoryBinMessageNotice forB;
  forB.traceId = "00123";
  forB.roomId = "B";
  forB.isEnd = false;
  forB.msgs = {BinaryMessage("7", "B", "b")};
  ChatV2Pro::GetRoomBatchHistoryBinMessageNotice forA;
  forA.traceId = "00123";
  forA.roomId = "A";
  forA.isEnd = true;
  forA.msgs = {BinaryMessage("8", "A", "a")};
  services_.chat.SetReaction(
      97, AnswerThenPush(98, batchAnswer, 99,
                         std::vector<ChatV2Pro::GetRoomBatchHistoryBinMessageNotice>{forB, forA}));
  from = process_.Lines().size();
  ASSERT_EQ(0, Code("GetRoomBatchHistoryBinaryMessages",
                    R"({"info": [{"dbKey": "B", "msgId": 0, "order": true, "count": 5},)"
                    R"( {"dbKey": "A", "msgId": 0, "order": false, "count": 5}]})"));
  const Json::Value batch = Event("onGetRoomBatchHistoryBinaryMessagesResponse", from);
  EXPECT_EQ(0, batch["code"].asInt()) << batch;
  // The trace id "00123" reaches the page as a number, so its leading zeros are gone.
  EXPECT_EQ(123, batch["traceId"].asInt64());
  ASSERT_EQ(2u, batch["content"].size()) << batch;
  // The groups are sorted by key, A before B. The notices carry no order flag here, so the values
  // false and true must have been kept from the request and matched by dbKey.
  EXPECT_EQ("A", batch["content"][0]["dbKey"].asString());
  EXPECT_FALSE(batch["content"][0]["order"].asBool());
  EXPECT_EQ(Parse("[97]"), batch["content"][0]["content"][0]["content"]);
  EXPECT_EQ("B", batch["content"][1]["dbKey"].asString());
  EXPECT_TRUE(batch["content"][1]["order"].asBool());
}

TEST_F(GimbrelInProcess, NoticesLeaveKickOutAndLogoutWithTheirRecords) {
  const int64_t before = NowMs();
  LogIn();
  Join({"A", "B"});
  size_t from = process_.Lines().size();
  ChatV2Pro::LogoutNotice gone;
  gone.user = Bob();
  gone.roomIds = {"A"};
  ASSERT_TRUE(Push(102, gone));
  const Json::Value logoutNotice = Event("onLogoutNotice", from);
  EXPECT_EQ("Bob", logoutNotice["userInfor"]["nickname"].asString()) << logoutNotice;

  // A text where an array is expected. The refusal must repeat the parameters unchanged, and it
  // goes through process_.Call because Code would drop the text.
  const std::string bad = R"({"roomIds": "A"})";
  const Json::Value refused = process_.Call("LeaveChatRooms", bad);
  EXPECT_FALSE(refused["success"].asBool());
  EXPECT_EQ(2, refused["code"].asInt());
  EXPECT_EQ("[ZariExtensionEngine::OnCallMethod_LeaveChatRooms] params error, params: " + bad,
            refused["text"].asString());
  // The refused call left nothing behind: both rooms can still be left, with one answer each in
  // the order of the request.
  ASSERT_EQ(0, Code("LeaveChatRooms", R"({"roomIds": ["A", "B"]})"));
  const std::vector<Json::Value> leaves = Events("onLeaveRoomResponse", 2, from);
  ASSERT_EQ(2u, leaves.size());
  EXPECT_EQ("A", leaves[0]["roomId"].asString());
  EXPECT_EQ("B", leaves[1]["roomId"].asString());

  ChatV2Pro::Kickout kickout;
  // The server's info text appears as "msg" in the page's event, the code under its own name.
  kickout.code = 301;
  kickout.info = "signed in elsewhere";
  ASSERT_TRUE(Push(100, kickout));
  const Json::Value kicked = Event("onKickoutNotice", from);
  EXPECT_EQ(301, kicked["code"].asInt());
  EXPECT_EQ("signed in elsewhere", kicked["msg"].asString());
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return HasRecord("kick", "1"); }));

  // Even after the kick-out the page's Logout is still accepted.
  EXPECT_EQ(0, Code("Logout", "{}"));
  // The logout's record follows its answer.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return HasRecord("logout", "1"); }));
  // Taken once the last expected record has been seen, so that one pair of bounds, shifted by 5000
  // ms, holds for the records of the whole test.
  const int64_t after = NowMs();
  const std::vector<Json::Value> records = Records();
  ASSERT_FALSE(records.empty());
  for (size_t i = 0; i < records.size(); ++i) {
    // The ids start at 1 and have no gap: the record at index 0 has "1", the next one "2".
    EXPECT_EQ(std::to_string(i + 1), records[i]["lid"].asString());
    const int64_t stime = std::stoll(records[i]["stime"].asString());
    EXPECT_GE(stime, before + 5000);
    EXPECT_LE(stime, after + 5000);
  }
}

}  // namespace
