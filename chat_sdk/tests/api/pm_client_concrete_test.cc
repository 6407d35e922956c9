/*
 * Checks how PMClientConcrete turns its public arguments into calls on the JWCall interface, with
 * a mock standing in for that layer. The fixture installs the mock through a static hook, each
 * test states the converted arguments it expects, and then it calls the client and compares the
 * returned codes. Because the mock is strict, a call nobody expected fails the test, which is how
 * refused input and wrongly chosen overloads show up. Expectations have to be set before the
 * client call they describe.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IMCore/JWCall.h"
#include "IMCore/PMClientConcrete.h"

namespace jw_chat {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Return;

using StringMap = std::map<std::string, std::string>;
using RoomDataMap = std::map<std::string, JWRoomData>;

// Mocks the call layer's interface. The override specifier makes the build fail if a signature
// here drifts from JWCall. Several methods are overloaded, and an EXPECT_CALL selects among them
// by its number of arguments, so an expectation on the short form is not met by a call to the long
// one.
class MockJWCall : public JWCall {
 public:
  MOCK_METHOD(void, SetCallBack, (JWCallBack*), (override));
  MOCK_METHOD(void, SetEnvironment, (const int32_t&), (override));
  MOCK_METHOD(int32_t, TestProxy, (const JWProxyInfo&), (override));
  MOCK_METHOD(int32_t, SetProxyInfo, (const JWProxyInfo&), (override));
  MOCK_METHOD(int32_t,
              Init,
              (const std::string&, const std::string&, const std::string&, const DAZuzaRole&),
              (override));
  MOCK_METHOD(int32_t,
              Init,
              (const std::string&, const std::string&, const std::string&),
              (override));
  MOCK_METHOD(int32_t, UnInit, (), (override));
  MOCK_METHOD(int32_t, SetForeGround, (const bool&), (override));
  MOCK_METHOD(int32_t,
              Login,
              (const std::string&, const std::string&, const bool&, const int32_t&),
              (override));
  MOCK_METHOD(int32_t, Login, (const std::string&, const std::string&, const bool&), (override));
  MOCK_METHOD(int32_t, Login, (const std::string&, const std::string&), (override));
  MOCK_METHOD(int32_t, Logout, (const std::string&), (override));
  MOCK_METHOD(int32_t, LimitSendRate, (const int32_t&), (override));
  MOCK_METHOD(int32_t, SetLiveInfo, (const JWLiveInfo&), (override));
  MOCK_METHOD(int32_t, SetSDKProperty, (const JWSDKProperty&), (override));
  MOCK_METHOD(int32_t, JoinChatRooms, (const std::vector<std::string>&, int32_t), (override));
  MOCK_METHOD(int32_t, LeaveChatRooms, (const std::vector<std::string>&), (override));
  MOCK_METHOD(int32_t,
              SendRoomMessage,
              (const std::vector<std::string>&, const std::string&, const int32_t&, int64_t&),
              (override));
  MOCK_METHOD(int32_t,
              SendRoomMessage,
              (const std::vector<std::string>&, const std::string&, const int32_t&),
              (override));
  MOCK_METHOD(int32_t,
              SendPeerMessage,
              (const std::vector<JwIdEntity>&, const std::string&, const int32_t&, int64_t&),
              (override));
  MOCK_METHOD(int32_t,
              SendPeerMessage,
              (const std::vector<JwIdEntity>&, const std::string&, const int32_t&),
              (override));
  MOCK_METHOD(void, ReservedOption, (int32_t), (override));
  MOCK_METHOD(int32_t, GetRoomHistoryMessages, (const std::string&, const int64_t&), (override));
  MOCK_METHOD(int32_t, MuteRoom, (const std::vector<std::string>&, int32_t), (override));
  MOCK_METHOD(int32_t, GetRoomMuteStaus, (const std::vector<std::string>&), (override));
  MOCK_METHOD(int32_t, SetRoomData, (const std::string&, const RoomDataMap&, int64_t&), (override));
  MOCK_METHOD(int32_t,
              SetRoomsData,
              (const std::vector<std::string>&, const RoomDataMap&, int64_t&),
              (override));
  MOCK_METHOD(int32_t,
              GetRoomData,
              (const std::string&, const std::vector<std::string>&, int64_t&),
              (override));
  MOCK_METHOD(int32_t,
              SendRoomBinaryMessage,
              (const std::vector<std::string>&,
               const std::string&,
               const int64_t&,
               const char*,
               const uint32_t&,
               int64_t&),
              (override));
  MOCK_METHOD(int32_t,
              GetRoomBatchHistoryBinaryMessages,
              (const std::vector<JWBatchRoomHistoryBinaryMsgInfo>&),
              (override));
  MOCK_METHOD(int32_t,
              GetRoomHistoryBinaryMessage,
              (const std::string&, const int64_t&, const bool&, const int32_t&),
              (override));
  MOCK_METHOD(int32_t,
              GetLiveStatistics,
              (const std::string&, const StringMap&, int64_t&),
              (override));
  MOCK_METHOD(int32_t,
              GetRoomUserList,
              (const std::vector<std::string>&, const int32_t&, int64_t&),
              (override));
  MOCK_METHOD(int32_t,
              StartCDNQulityTest,
              (const std::vector<std::string>&, const uint32_t&, const int32_t&),
              (override));
};

// The client's own conversions, seen at the call layer's interface.
class ClientConversion : public ::testing::Test {
 protected:
  // Both expectations are in place before the mock is installed, because a strict mock would fail
  // on these setup calls. AnyNumber also accepts none at all, but an environment value other than
  // 3 would still be reported.
  ClientConversion() {
    EXPECT_CALL(call_, SetCallBack(_)).Times(::testing::AnyNumber());
    EXPECT_CALL(call_, SetEnvironment(3)).Times(::testing::AnyNumber());
    PMClientConcrete::SetCallForTesting(&call_);
  }
  // The hook is static and would keep pointing at the mock after the fixture is gone. This body
  // runs before the members are destroyed, so the pointer is cleared while call_ still exists.
  ~ClientConversion() override { PMClientConcrete::SetCallForTesting(nullptr); }

  ::testing::StrictMock<MockJWCall> call_;
  PMClientConcrete client_;
};

TEST_F(ClientConversion, RolesAreNormalisedAndAnEmptyWorkPathIsRefusedFirst) {
  EXPECT_CALL(call_, Init("app", "key", "/w", kDAZuzaRoleTeacher)).WillOnce(Return(0));
  // Two of the calls below end up here: role 7, which is not a known teacher value and falls back
  // to student, and the form without a role. Role 1 is the one that maps to teacher.
  EXPECT_CALL(call_, Init("app", "key", "/w", kDAZuzaRoleStudent))
      .Times(2)
      .WillRepeatedly(Return(0));
  EXPECT_EQ(client_.Init("app", "key", "/w", 1), 0);
  EXPECT_EQ(client_.Init("app", "key", "/w", 7), 0);
  EXPECT_EQ(client_.Init("app", "key", "/w"), 0);
  // An empty work path returns 1 without reaching the call layer; the strict mock would report a
  // further Init. The answer is the same whether the other two strings are filled or empty.
  EXPECT_EQ(client_.Init("", "", "", 1), 1);
  EXPECT_EQ(client_.Init("app", "key", ""), 1);
}

TEST_F(ClientConversion, DefaultsOfTheShortForms) {
  // Each expectation spells out what the client adds when the caller leaves an argument out: here
  // a trailing 1, below an empty key list and a count of 0.
  EXPECT_CALL(call_, JoinChatRooms(ElementsAre("r1", "r2"), 1)).WillOnce(Return(0));
  EXPECT_CALL(call_, GetRoomData("room", IsEmpty(), _)).WillOnce(Return(0));
  EXPECT_CALL(call_, GetRoomHistoryBinaryMessage("db", 5, true, 0)).WillOnce(Return(0));
  // Login gets no defaults filled in. The client has to use the two-argument overload, and passing
  // the call on to a longer one would be unexpected.
  EXPECT_CALL(call_, Login("u", "p")).WillOnce(Return(0));
  // Without a room list the client passes an empty one and shifts the caller's arguments along by
  // one place. The data pointer is matched by a wildcard, so the length 3 is checked but the bytes
  // "abc" are not.
  EXPECT_CALL(call_, SendRoomBinaryMessage(IsEmpty(), "db", 9, _, 3u, _)).WillOnce(Return(0));
  PMArray<std::string> rooms;
  rooms.append("r1");
  rooms.append("r2");
  EXPECT_EQ(client_.JoinChatRooms(rooms), 0);
  int64_t requestId = 0;
  EXPECT_EQ(client_.GetRoomData("room", requestId), 0);
  EXPECT_EQ(client_.GetRoomHistoryBinaryMessage("db", 5, true), 0);
  EXPECT_EQ(client_.Login("u", "p"), 0);
  int64_t msgId = 0;
  EXPECT_EQ(client_.SendRoomBinaryMessage("db", 9, "abc", 3, msgId), 0);
}

TEST_F(ClientConversion, RoomDataFlagsAndEmptyArrays) {
  // Plain string values carry no flag of their own, so the client has to set it to true for both
  // entries while keeping the value under its key.
  EXPECT_CALL(call_, SetRoomData("room", _, _))
      .WillOnce([](const std::string&, const RoomDataMap& data, int64_t&) {
        EXPECT_EQ(data.size(), 2u);
        for (const auto& entry : data)
          EXPECT_TRUE(entry.second.flag);
        EXPECT_EQ(data.at("k1").value, "v1");
        return 0;
      });
  // PMRoomData brings its own flag, and false must survive the conversion instead of being
  // overwritten by the true used for plain strings. The value "x" still travels with it.
  EXPECT_CALL(call_, SetRoomsData(IsEmpty(), _, _))
      .WillOnce([](const std::vector<std::string>&, const RoomDataMap& data, int64_t&) {
        EXPECT_FALSE(data.at("off").flag);
        EXPECT_EQ(data.at("off").value, "x");
        return 0;
      });
  // An empty PMArray is forwarded as an empty vector rather than refused. The non-zero 12 shows
  // that the call layer's result comes back unchanged, which a return of 0 could not tell apart
  // from a fixed success code.
  EXPECT_CALL(call_, LeaveChatRooms(IsEmpty())).WillOnce(Return(12));
  int64_t requestId = 0;
  EXPECT_EQ(client_.SetRoomData("room", {{"k1", "v1"}, {"k2", "v2"}}, requestId), 0);
  PMRoomData off;
  off.flag = false;
  off.value = "x";
  EXPECT_EQ(client_.SetRoomsData(PMArray<std::string>(), {{"off", off}}, requestId), 0);
  EXPECT_EQ(client_.LeaveChatRooms(PMArray<std::string>()), 12);
}

TEST_F(ClientConversion, PeersAndBatchRoomsAreCopiedFieldByField) {
  // Both fields are strings, so swapping them would still compile; the different values "nick" and
  // "jw" expose it. The three-argument expectation also pins the overload that has no message id
  // output.
  EXPECT_CALL(call_, SendPeerMessage(_, "hi", 2))
      .WillOnce([](const std::vector<JwIdEntity>& peers, const std::string&, const int32_t&) {
        EXPECT_EQ(peers.size(), 1u);
        EXPECT_EQ(peers[0].nickname, "nick");
        EXPECT_EQ(peers[0].jwId, "jw");
        return 0;
      });
  // The id 4 and the count 8 differ on purpose of the check, so a mix-up between the two numbers
  // would fail, and order is set to true so that a dropped flag is more likely to show.
  EXPECT_CALL(call_, GetRoomBatchHistoryBinaryMessages(_))
      .WillOnce([](const std::vector<JWBatchRoomHistoryBinaryMsgInfo>& rooms) {
        EXPECT_EQ(rooms.size(), 1u);
        EXPECT_EQ(rooms[0].roomId, "r");
        EXPECT_EQ(rooms[0].msgId, 4);
        EXPECT_TRUE(rooms[0].order);
        EXPECT_EQ(rooms[0].count, 8);
        return 0;
      });
  PMArray<PMIdEntity> peers;
  peers.append(PMIdEntity{"nick", "jw"});
  EXPECT_EQ(client_.SendPeerMessage(peers, "hi", 2), 0);
  PMArray<PMBatchRoomHistoryBinaryMsgInfo> rooms;
  PMBatchRoomHistoryBinaryMsgInfo info;
  info.roomId = "r";
  info.msgId = 4;
  info.order = true;
  info.count = 8;
  rooms.append(info);
  EXPECT_EQ(client_.GetRoomBatchHistoryBinaryMessages(rooms), 0);
}

}  // namespace
}  // namespace jw_chat
