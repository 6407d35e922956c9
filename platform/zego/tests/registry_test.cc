#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_pattern/test_pattern.h"
#include "platform/zego/registry_server.h"
#include "platform/zego/registry_wire.h"
#include "testing/support/wait_until.h"
#include "zego/zego_avkit.h"
#include "zego/zego_script.h"

namespace {

namespace script = platform::zego::script;
using namespace std::chrono_literals;

int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  timeval timeout = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

void SendRaw(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string Framed(const std::string& body) {
  const uint32_t length = static_cast<uint32_t>(body.size());
  std::string framed = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                        static_cast<char>(length >> 8), static_cast<char>(length)};
  return framed + body;
}

// One message, or "" when the connection closed or nothing came in time.
std::string Receive(int fd) {
  unsigned char prefix[4];
  if (recv(fd, prefix, 4, MSG_WAITALL) != 4)
    return "";
  std::string body(platform::zego::RegistryMessageLength(prefix), '\0');
  if (body.empty() || recv(fd, &body[0], body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size()))
    return "";
  return body;
}

// A registry address from the environment is taken only for a loopback
// host in numbers and a real port; everything else is refused by reading the
// text alone (no name is resolved, nothing is reached).
TEST(ZegoRegistryAddress, OnlyALoopbackHostAndARealPortAreTaken) {
  struct Case {
    const char* text;
    bool taken;
    const char* host;
    uint16_t port;
  } const cases[] = {
      {"127.0.0.1:4000", true, "127.0.0.1", 4000},
      {"127.8.9.10:1", true, "127.8.9.10", 1},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535},
      {"127.0.0.1:00080", true, "127.0.0.1", 80},
      {"10.0.0.1:4000", false, "", 0},
      {"192.168.1.20:4000", false, "", 0},
      {"0.0.0.0:4000", false, "", 0},
      {"128.0.0.1:4000", false, "", 0},
      {"localhost:4000", false, "", 0},
      {"registry.example:4000", false, "", 0},
      {"[::1]:4000", false, "", 0},
      {"::1:4000", false, "", 0},
      {"127.1:4000", false, "", 0},
      {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:999999", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:+80", false, "", 0},
      {"127.0.0.1: 80", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {":4000", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host = "unchanged";
    uint16_t port = 7;
    EXPECT_EQ(platform::zego::ParseLoopbackRegistryAddress(c.text, &host, &port), c.taken);
    EXPECT_EQ(host, c.taken ? c.host : "unchanged");
    EXPECT_EQ(port, c.taken ? c.port : 7);
  }
}

TEST(ZegoRegistry, DropsMalformedAndOversizedMessagesAndKeepsServing) {
  platform::zego::RegistryServer server;
  const uint16_t port = server.Start();
  ASSERT_NE(port, 0);
  const int publisher = ConnectTo(port);
  const int player = ConnectTo(port);
  ASSERT_GE(publisher, 0);
  ASSERT_GE(player, 0);
  // Bad bodies and fields of the wrong kind are dropped; the peer stays.
  SendRaw(player, Framed("not json"));
  SendRaw(player, Framed(R"({"op":"subscribe","app":1,"stream":"s"})"));
  SendRaw(player, Framed(R"({"op":"subscribe","app":"1","stream":"s"})"));
  SendRaw(publisher,
          Framed(R"({"op":"frame","app":"1","stream":"s","n":"7","w":640,"h":360,"fps":15})"));
  SendRaw(publisher,
          Framed(R"({"op":"frame","app":"1","stream":"s","n":7,"w":99999,"h":360,"fps":15})"));
  SendRaw(publisher,
          Framed(R"({"op":"frame","app":"1","stream":"s","n":8,"w":640,"h":360,"fps":15})"));
  EXPECT_EQ(Receive(player), R"({"fps":15,"h":360,"n":8,"op":"frame","stream":"s","w":640})");
  // An oversized length ends that connection only.
  const int hostile = ConnectTo(port);
  SendRaw(hostile, std::string("\x7f\xff\xff\xff", 4));
  EXPECT_EQ(Receive(hostile), "");
  close(hostile);
  SendRaw(publisher,
          Framed(R"({"op":"frame","app":"1","stream":"s","n":9,"w":640,"h":360,"fps":15})"));
  EXPECT_EQ(Receive(player), R"({"fps":15,"h":360,"n":9,"op":"frame","stream":"s","w":640})");
  // A peer that keeps sending bad messages is closed. Its earlier bad ones
  // count too, so the registry may close it before the last of these: they go
  // out in one send, which a close cannot cut short.
  std::string bad_messages;
  for (int i = 0; i < platform::zego::RegistryServer::kMaxBadMessages; ++i)
    bad_messages += Framed("[]");
  SendRaw(publisher, bad_messages);
  EXPECT_EQ(Receive(publisher), "");
  EXPECT_EQ(Receive(player), R"({"op":"withdrawn","stream":"s"})");
  close(publisher);
  close(player);
}

// A room goes with its last member, whether it logs out or moves to another
// room: one client visiting more rooms than the registry holds at once is
// never refused.
TEST(ZegoRegistry, ARoomIsFreedWithItsLastMember) {
  platform::zego::RegistryServer server;
  const uint16_t port = server.Start();
  ASSERT_NE(port, 0);
  const int client = ConnectTo(port);
  ASSERT_GE(client, 0);
  // A logout and the next login go out at once, not 40 ms apart.
  const int no_delay = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof(no_delay));
  auto login = [&](size_t room) {
    SendRaw(client, Framed(R"({"op":"login","app":"1","channel":"room)" + std::to_string(room) +
                           R"(","user":"u"})"));
    // The answer, then the room's counts.
    const std::string answer = Receive(client);
    if (answer == R"({"error":0,"op":"login"})") {
      EXPECT_EQ(Receive(client), R"({"count":1,"op":"counts"})");
    }
    return answer;
  };
  const size_t rooms = platform::zego::RegistryServer::kMaxRooms + 1;
  for (size_t room = 0; room < rooms; ++room) {
    ASSERT_EQ(login(room), R"({"error":0,"op":"login"})") << room;
    if (room % 2 == 0)
      SendRaw(client, Framed(R"({"op":"logout"})"));  // odd rooms are left by the next login
  }
  close(client);
}

// A program with a pipe on its standard input and one from its output.
struct Program {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  ~Program() { Stop(); }
  bool Start(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return false;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> args;
      for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
    return pid > 0;
  }
  std::string ReadLine() {
    std::string line;
    char c;
    pollfd wait = {output, POLLIN, 0};
    while (poll(&wait, 1, 10000) == 1 && read(output, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  void Stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    for (int* fd : {&input, &output})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
  }
};

class Events : public ZEGO::AV::IZegoLiveCallback2 {
 public:
  void OnPlayStateUpdate(const char*, const char*, int state, const char* stream) override {
    Add("play:" + std::string(stream) + ":" + std::to_string(state));
  }
  void OnDisconnected(const char*, const char*, unsigned int) override { Add("disconnected"); }
  void OnReconnected(const char*, const char*) override { Add("reconnected"); }
  void OnLoginChannel(const char*, const char* channel, unsigned int error) override {
    Add("login:" + std::string(channel) + ":" + std::to_string(error));
  }
  void OnCountsUpdate(const char*, const char*, unsigned int count, unsigned int) override {
    Add("counts:" + std::to_string(count));
  }
  bool Has(const std::string& note) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(notes_.begin(), notes_.end(), note) != notes_.end();
  }

 private:
  void Add(const std::string& note) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(note);
  }
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

class Frames : public ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback {
 public:
  void OnVideoDataCallback(const unsigned char** data, int*, const char* stream, int width,
                           int height, int strides[4], int) override {
    if (std::string(stream) != "t1")
      return;
    auto reading = platform::test_pattern::ReadI420(data[0], strides[0], width, height);
    std::lock_guard<std::mutex> lock(mutex_);
    readings_.push_back(reading);
  }
  std::vector<platform::test_pattern::PatternReading> readings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readings_;
  }

 private:
  std::mutex mutex_;
  std::vector<platform::test_pattern::PatternReading> readings_;
};

unsigned char kSignature[32] = {7};

// Starts a registry on a free port and points this process's SDK (and the
// processes it forks) at it, reconnecting every 50 ms up to |attempts| times.
// Answers the port, empty when the registry did not start.
std::string StartRegistryForThisProcess(Program* registry, const char* attempts) {
  if (!registry->Start({ZEGO_REGISTRY_PATH}))
    return "";
  const std::string port = registry->ReadLine();
  if (port.empty())
    return "";
  const std::string address = "127.0.0.1:" + port;
  setenv("ZEGOSIM_REGISTRY", address.c_str(), 1);
  setenv("ZEGOSIM_RECONNECT_MS", "50", 1);
  setenv("ZEGOSIM_RECONNECT_ATTEMPTS", attempts, 1);
  return port;
}

TEST(ZegoRegistry, TwoProcessesMeetThroughASharedRegistry) {
  Program registry;
  const std::string port = StartRegistryForThisProcess(&registry, "100");
  ASSERT_FALSE(port.empty());
  // The publisher: a second process with its own SDK, forked before this
  // process starts any thread.
  Program publisher;
  publisher.pid = fork();
  ASSERT_GE(publisher.pid, 0);
  if (publisher.pid == 0) {
    ZEGO::AV::InitSDK(5, kSignature, 32);
    ZEGO::AV::LoginChannel("a", "A", "room", 0);
    ZEGO::AV::StartPublish2("title", "t1", 0, 0, 0);
    for (;;)
      pause();
  }
  Events events;
  Frames frames;
  // Stops the SDK (and its threads) before the objects it calls go.
  struct Stopper {
    ~Stopper() { ZEGO::AV::UninitSDK(); }
  } stopper;
  ZEGO::AV::SetCallback2(&events);
  ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(&frames);
  ASSERT_TRUE(ZEGO::AV::InitSDK(5, kSignature, 32));
  ASSERT_TRUE(ZEGO::AV::LoginChannel("b", "B", "room", 0));
  ASSERT_TRUE(ZEGO::AV::PlayStream("t1", 0, nullptr));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return frames.readings().size() >= 5; }));
  EXPECT_TRUE(events.Has("login:room:0"));
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return events.Has("counts:2"); }));
  EXPECT_TRUE(events.Has("play:t1:0"));
  uint32_t last = 0;
  for (const auto& reading : frames.readings()) {
    ASSERT_TRUE(reading.found);
    EXPECT_EQ(reading.source_hash, platform::test_pattern::SourceHash("t1"));
    EXPECT_GT(reading.frame_number, last);
    last = reading.frame_number;
  }
  // The publisher dies: its stream is withdrawn for the player.
  publisher.Stop();
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return events.Has("play:t1:6"); }));
  // The registry goes and comes back on the same port: the link follows.
  registry.Stop();
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return events.Has("disconnected"); }));
  Program again;
  ASSERT_TRUE(again.Start({ZEGO_REGISTRY_PATH, port}));
  ASSERT_EQ(again.ReadLine(), port);
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return events.Has("reconnected"); }));
}

// Both clients outlive the registry: when it comes back on its port, the
// publisher announces its streams again and the player subscribes again, so
// the frames resume with their code and rising numbers. A stream whose video
// is muted sends no frames, so only the announcement tells the new registry
// of it: a plain subscriber is then told of it too.
TEST(ZegoRegistry, PublishedStreamsAreAnnouncedAgainWhenTheRegistryReturns) {
  Program registry;
  const std::string port = StartRegistryForThisProcess(&registry, "200");
  ASSERT_FALSE(port.empty());
  Program publisher;
  publisher.pid = fork();
  ASSERT_GE(publisher.pid, 0);
  if (publisher.pid == 0) {
    ZEGO::AV::InitSDK(5, kSignature, 32);
    ZEGO::AV::LoginChannel("a", "A", "room", 0);
    ZEGO::AV::StartPublish2("title", "t1", 0, 0, 0);
    ZEGO::AV::MuteVideoPublish(true, 1);
    ZEGO::AV::StartPublish2("quiet", "t2", 0, 0, 1);
    for (;;)
      pause();
  }
  Events events;
  Frames frames;
  struct Stopper {
    ~Stopper() { ZEGO::AV::UninitSDK(); }
  } stopper;
  ZEGO::AV::SetCallback2(&events);
  ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(&frames);
  ASSERT_TRUE(ZEGO::AV::InitSDK(5, kSignature, 32));
  ASSERT_TRUE(ZEGO::AV::LoginChannel("b", "B", "room", 0));
  ASSERT_TRUE(ZEGO::AV::PlayStream("t1", 0, nullptr));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return frames.readings().size() >= 3; }));

  registry.Stop();
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return events.Has("disconnected"); }));
  Program again;
  ASSERT_TRUE(again.Start({ZEGO_REGISTRY_PATH, port}));
  ASSERT_EQ(again.ReadLine(), port);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return events.Has("reconnected"); }));
  const size_t seen = frames.readings().size();
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return frames.readings().size() >= seen + 5; }));
  const auto readings = frames.readings();
  for (size_t i = seen; i < readings.size(); ++i) {
    ASSERT_TRUE(readings[i].found);
    EXPECT_EQ(readings[i].source_hash, platform::test_pattern::SourceHash("t1"));
    EXPECT_GT(readings[i].frame_number, readings[i - 1].frame_number);
  }
  const int subscriber = ConnectTo(static_cast<uint16_t>(std::stoi(port)));
  ASSERT_GE(subscriber, 0);
  SendRaw(subscriber, Framed(R"({"op":"subscribe","app":"5","stream":"t2"})"));
  const std::string told = Receive(subscriber);
  EXPECT_NE(told.find(R"("stream":"t2")"), std::string::npos) << told;
  close(subscriber);
  publisher.Stop();
}

// The registry handles a peer's messages in order: the answer to a login
// proves that everything the peer sent before it was handled. Each peer logs
// in to a room of its own, so the room's counts (which follow the answer)
// reach only it. Every message that came before the answer goes to |before|.
bool LoginAndWait(int fd, const std::string& user, std::vector<std::string>* before = nullptr) {
  SendRaw(fd, Framed(R"({"op":"login","app":"1","channel":")" + user + R"(","user":")" + user +
                     R"("})"));
  for (;;) {
    const std::string message = Receive(fd);
    if (message.empty())
      return false;
    if (message == R"({"error":0,"op":"login"})")
      return Receive(fd) == R"({"count":1,"op":"counts"})";
    if (before)
      before->push_back(message);
  }
}

std::string Subscribe(const std::string& stream) {
  return Framed(R"({"op":"subscribe","app":"1","stream":")" + stream + R"("})");
}

std::string Publish(const std::string& stream, int number) {
  return Framed(R"({"op":"publish","app":"1","stream":")" + stream + R"(","n":)" +
                std::to_string(number) + R"(,"w":640,"h":360,"fps":15})");
}

std::string Refusal(const char* op, const std::string& stream, int error) {
  return R"({"error":)" + std::to_string(error) + R"(,"op":")" + op + R"(","stream":")" +
         stream + R"("})";
}

// A stream entry goes with the last peer that holds it, whichever leaves
// last: more students than the registry holds streams come and go (half wait
// for a stream never published, half watch one the teacher withdraws), and a
// fresh stream still reaches its player. A publish or subscribe the registry
// cannot serve gets an error answer.
TEST(ZegoRegistry, StreamEntriesGoWithTheirLastHolderAndARefusalIsAnswered) {
  Program registry;
  ASSERT_TRUE(registry.Start({ZEGO_REGISTRY_PATH}));
  const std::string port_text = registry.ReadLine();
  ASSERT_FALSE(port_text.empty());
  const uint16_t port = static_cast<uint16_t>(std::stoi(port_text));
  const int teacher = ConnectTo(port);
  ASSERT_GE(teacher, 0);
  const size_t students = platform::zego::RegistryServer::kMaxStreams + 4;
  for (size_t i = 0; i < students; ++i) {
    const std::string stream = "s" + std::to_string(i);
    const int student = ConnectTo(port);
    ASSERT_GE(student, 0) << i;
    const bool withdrawn = i % 2 == 1;
    if (withdrawn) {
      SendRaw(teacher, Publish(stream, 1));
      ASSERT_TRUE(LoginAndWait(teacher, "teacher")) << i;
    }
    SendRaw(student, Subscribe(stream));
    std::vector<std::string> heard;
    ASSERT_TRUE(LoginAndWait(student, stream, &heard)) << i;
    for (const std::string& message : heard)
      ASSERT_EQ(message.find(R"("error")"), std::string::npos) << i << " " << message;
    if (withdrawn) {
      SendRaw(teacher, Framed(R"({"op":"withdraw","app":"1","stream":")" + stream + R"("})"));
      ASSERT_EQ(Receive(student), R"({"op":"withdrawn","stream":")" + stream + R"("})") << i;
    }
    close(student);
  }
  // The students' leaving is handled in its own time: a fresh subscribe is
  // served once it has been (and never, were the entries kept).
  const int player = ConnectTo(port);
  ASSERT_GE(player, 0);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    std::vector<std::string> heard;
    SendRaw(player, Subscribe("fresh"));
    return LoginAndWait(player, "player", &heard) && heard.empty();
  }));
  SendRaw(teacher, Publish("fresh", 5));
  EXPECT_EQ(Receive(player), R"({"fps":15,"h":360,"n":5,"op":"frame","stream":"fresh","w":640})");

  // Filled to its bound by one peer, the registry answers what it refuses.
  const int hoarder = ConnectTo(port);
  ASSERT_GE(hoarder, 0);
  std::string many;
  for (size_t i = 1; i < platform::zego::RegistryServer::kMaxStreams; ++i)
    many += Subscribe("h" + std::to_string(i));
  SendRaw(hoarder, many);
  ASSERT_TRUE(LoginAndWait(hoarder, "hoarder"));
  using platform::zego::RegistryServer;
  struct Case {
    int peer;
    std::string message;
    std::string answer;
  };
  const Case cases[] = {
      {player, Subscribe("late"), Refusal("subscribe", "late", RegistryServer::kErrorTooManyStreams)},
      {teacher, Publish("late", 1), Refusal("publish", "late", RegistryServer::kErrorTooManyStreams)},
      {player, Publish("fresh", 2),
       Refusal("publish", "fresh", RegistryServer::kErrorPublishedByAnother)},
  };
  for (const Case& c : cases) {
    SendRaw(c.peer, c.message);
    EXPECT_EQ(Receive(c.peer), c.answer) << c.message.substr(4);
  }
  // Its subscriptions go with it.
  close(hoarder);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] {
    std::vector<std::string> heard;
    SendRaw(player, Subscribe("late"));
    return LoginAndWait(player, "player", &heard) && heard.empty();
  }));
  close(player);
  close(teacher);
}

// The SDK tells its caller of a play the registry refused, by the play's
// state update.
TEST(ZegoRegistry, APlayTheRegistryRefusesGivesItsStateUpdate) {
  Program registry;
  const std::string port = StartRegistryForThisProcess(&registry, "5");
  ASSERT_FALSE(port.empty());
  const int hoarder = ConnectTo(static_cast<uint16_t>(std::stoi(port)));
  ASSERT_GE(hoarder, 0);
  std::string many;
  for (size_t i = 0; i < platform::zego::RegistryServer::kMaxStreams; ++i)
    many += Framed(R"({"op":"subscribe","app":"5","stream":"h)" + std::to_string(i) + R"("})");
  SendRaw(hoarder, many);
  ASSERT_TRUE(LoginAndWait(hoarder, "hoarder"));
  Events events;
  struct Stopper {
    ~Stopper() { ZEGO::AV::UninitSDK(); }
  } stopper;
  ZEGO::AV::SetCallback2(&events);
  ASSERT_TRUE(ZEGO::AV::InitSDK(5, kSignature, 32));
  ASSERT_TRUE(ZEGO::AV::LoginChannel("b", "B", "room", 0));
  ASSERT_TRUE(ZEGO::AV::PlayStream("t9", 0, nullptr));
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return events.Has("play:t9:7"); }));
  close(hoarder);
}

}  // namespace
