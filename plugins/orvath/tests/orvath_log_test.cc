// What a page's calls put into the host's log: a page that floods the player
// with large, bad parameters leaves a small log, and an honest call
// afterwards is served.
#include <string>
#include <vector>

#include "plugins/orvath/tests/orvath_fixture.h"

namespace orvath_test {
namespace {

class OrvathLogTest : public OrvathFixture {};

size_t LogBytes(const std::vector<std::string>& lines) {
  size_t bytes = 0;
  for (const std::string& line : lines)
    bytes += line.size();
  return bytes;
}

TEST_F(OrvathLogTest, BigBadParametersLeaveTheLogSmall) {
  LogIn();
  const std::string big(20000, 'b');
  struct Case {
    const char* method;
    std::string params;
  } const kCases[] = {
      {"PreLoadFiles", R"({"fileInfoList":")" + big + "\"}"},
      {"PlayFiles", R"({"fileInfoList":")" + big + "\"}"},
      {"Play", R"({"fileUrl":1,"x":")" + big + "\"}"},
      {"SeekTo", R"({"destTime":"now","x":")" + big + "\"}"},
      {"SetVolume", R"({"volumeValue":"loud","x":")" + big + "\"}"},
      {"SpeedPlay", R"({"x":")" + big + "\"}"},
      {"SetCacheInfo", R"({"x":")" + big + "\"}"},
  };
  constexpr int kRounds = 200;
  const size_t before = LogBytes(LogLines());
  for (int round = 0; round < kRounds; ++round) {
    for (const Case& c : kCases)
      Call(c.method, c.params);
  }
  const std::vector<std::string> lines = LogLines();
  // A few short lines a call; the parameters are named by their size.
  const size_t calls = kRounds * (sizeof(kCases) / sizeof(kCases[0]));
  EXPECT_LE(LogBytes(lines) - before, calls * 512) << "calls: " << calls;
  for (const std::string& line : lines)
    EXPECT_EQ(line.find(big.substr(0, 3000)), std::string::npos) << line.substr(0, 200);
  for (const Case& c : kCases) {
    const std::string start =
        std::string("CPlayerController::OnCallMethod_") + c.method + " params";
    const std::string named = ":(" + std::to_string(c.params.size()) + " bytes, not shown)";
    bool found = false;
    for (const std::string& line : lines)
      found |= line.rfind(start, 0) == 0 && line.find(named) != std::string::npos;
    EXPECT_TRUE(found) << c.method;
  }
  // An honest call is served afterwards, its parameters shown whole.
  EXPECT_TRUE(Call("Init", R"({"appId":"a"})").success);
  EXPECT_TRUE(Logged(R"(OnCallMethod_Init)"));
}

}  // namespace
}  // namespace orvath_test
