/*
 * Runs a fennick extension inside the test process and replaces its network edges: echoes go over
 * real UDP to a peer thread on loopback, and name lookups read a table shared by the process.
 * Building the fixture sets the environment, folders and hooks and writes a default app.json; a
 * test may then rewrite that file and must call Start before making calls. Answers collect in
 * recording callbacks, events and log lines in the fake host, and the query methods read them back
 * from there. Teardown stops the extension before the hooks and the peer go away.
 */
#include "plugins/fennick/tests/fennick_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/json.h"
#include "plugins/fennick/manager.h"
#include "plugins/fennick/my_ping.h"
#include "plugins/fennick/tool.h"

namespace fennick_test {
namespace {

// Guards both maps below. They are globals because the resolve hook captures no fixture and
// MapHost and ResolveCount are static; the fixture constructor clears them so that no entry
// carries over from an earlier test.
std::mutex g_hosts_mutex;
std::map<std::string, std::string> g_hosts;
std::map<std::string, int> g_resolves;

// One echo over UDP to the peer at |ipv4|:port, answered within the bound.
fennick::EchoResult UdpEcho(uint16_t port, const std::string& ipv4, int64_t timeout_ms) {
  // The status is preset to the unanswered result, so a poll that times out or a failed recv falls
  // through to the end with answered still unset.
  fennick::EchoResult result;
  result.status = 11010;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.send_failed = true;
    return result;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // The port is the peer's, whatever address was asked for, so a mapped host must point to
  // loopback to be answered.
  target.sin_port = htons(port);
  inet_pton(AF_INET, ipv4.c_str(), &target.sin_addr);
  static const char kPayload[] = "Data Buffer";
  const auto start = std::chrono::steady_clock::now();
  // sizeof counts the terminating zero, so 12 bytes are sent. They fit the 64-byte buffers on both
  // sides.
  if (sendto(fd, kPayload, sizeof(kPayload), 0, reinterpret_cast<sockaddr*>(&target),
             sizeof(target)) < 0) {
    close(fd);
    result.send_failed = true;
    return result;
  }
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(timeout_ms)) == 1) {
    char buffer[64];
    if (recv(fd, buffer, sizeof(buffer), 0) > 0) {
      result.answered = true;
      result.status = 0;
      // Whole milliseconds, rounded down: a loopback reply after 0.4 ms gives 0.
      result.round_trip_ms =
          static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    }
  }
  // With a new socket per echo, a reply that comes after the time-out finds this one closed and is
  // not taken for the answer to the next echo.
  close(fd);
  return result;
}

}  // namespace

// Binds to port 0 so that the kernel picks a free port, then reads it back with getsockname. The
// thread starts last, once the socket and port_ are set.
UdpEchoPeer::UdpEchoPeer() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(&UdpEchoPeer::Run, this);
}

// The order matters: stop_ ends the loop, Release wakes a thread parked on a held echo, and the
// socket is closed after the join because Run still polls it until then.
UdpEchoPeer::~UdpEchoPeer() {
  stop_ = true;
  Release();
  thread_.join();
  close(fd_);
}

void UdpEchoPeer::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
}

void UdpEchoPeer::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    // Also cancels a pending HoldAt, so a later hold has to be set again.
    hold_at_ = 0;
  }
  changed_.notify_all();
}

bool UdpEchoPeer::WaitForEchoes(int count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return received_.load() >= count; });
}

// Handles one datagram at a time. While one is held, later ones queue in the socket and are not
// yet counted in received_.
void UdpEchoPeer::Run() {
  while (!stop_) {
    pollfd entry{fd_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ when no datagram arrives.
    if (poll(&entry, 1, 20) != 1)
      continue;
    char buffer[64];
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    const ssize_t length =
        recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (length <= 0)
      continue;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Counted before the hold below, so WaitForEchoes can return while this echo is still
      // unanswered. The count runs over the peer's whole life, and hold_at_ is compared with that
      // total.
      ++received_;
      if (hold_at_ > 0 && received_ == hold_at_)
        held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_ || stop_; });
    }
    // The mode is read after the hold, so a change made while an echo is held applies to that echo
    // too.
    if (mode_ == Mode::kAnswer)
      sendto(fd_, buffer, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&from), size);
  }
}

FennickTest::FennickTest() {
  environment_.Set("LOCALAPPDATA", data_.path());
  environment_.Set("XDG_DESKTOP_DIR", home_.Path("Desktop"));
  environment_.Set("TMPDIR", home_.Path("tmp"));
  environment_.Unset("DISPLAY");
  std::filesystem::create_directories(home_.Path("Desktop"));
  std::filesystem::create_directories(home_.Path("tmp"));
  fennick::Tool::SetExeDirForTesting(program_.path());
  fennick::Tool::SetModuleDirForTesting(program_.Path("extensions/tool/1.0"));
  fennick::ReportSampleCache::GetInstance().ResetForTesting();
  const uint16_t port = peer_.port();
  // The port is captured by value, so the hook holds no pointer to the fixture.
  fennick::SetEchoForTesting([port](const std::string& ipv4, int64_t timeout_ms) {
    return UdpEcho(port, ipv4, timeout_ms);
  });
  fennick::SetResolveForTesting([](const std::string& host, int64_t) {
    std::lock_guard<std::mutex> lock(g_hosts_mutex);
    // Lookups are counted whether or not the name is in the table; an empty result stands for a
    // name that does not resolve.
    ++g_resolves[host];
    auto found = g_hosts.find(host);
    return found == g_hosts.end() ? std::string() : found->second;
  });
  {
    std::lock_guard<std::mutex> lock(g_hosts_mutex);
    g_hosts.clear();
    g_resolves.clear();
    g_hosts["127.0.0.1"] = "127.0.0.1";
  }
  WriteAppJson();
}

FennickTest::~FennickTest() {
  Stop();
  // Reset by hand because peer_ and calls_ are declared after extension_ and would otherwise be
  // destroyed before it.
  extension_.reset();
  fennick::SetEchoForTesting(nullptr);
  fennick::SetResolveForTesting(nullptr);
  fennick::Tool::SetExeDirForTesting("");
  fennick::Tool::SetModuleDirForTesting("");
}

void FennickTest::MapHost(const std::string& host, const std::string& address) {
  std::lock_guard<std::mutex> lock(g_hosts_mutex);
  g_hosts[host] = address;
}

int FennickTest::ResolveCount(const std::string& host) {
  std::lock_guard<std::mutex> lock(g_hosts_mutex);
  return g_resolves[host];
}

// Starts from the defaults on each call and replaces the whole file, so members passed to an
// earlier call are lost unless passed again.
void FennickTest::WriteAppJson(const Json::Value& extra) {
  Json::Value app(Json::objectValue);
  app["tn"] = "tn1";
  app["sls_report_bl"] = "bl1";
  app["sls_report_client_id"] = "client-from-app";
  app["fennick_echo_timeout_ms"] = 200;
  app["fennick_echo_pause_ms"] = 1;
  app["fennick_sample_period_ms"] = 200;
  app["fennick_sample_wait_ms"] = 1;
  app["fennick_cache_retry_pause_ms"] = 1;
  app["fennick_report_tick_ms"] = 5;
  app["fennick_http_total_timeout_ms"] = 10000;
  app["fennick_name_lookup_timeout_ms"] = 500;
  for (const std::string& name : extra.getMemberNames())
    app[name] = extra[name];
  program_.WriteFile("app.json", platform::base::WriteCompactJson(app));
}

void FennickTest::Start() {
  extension_ = std::make_unique<fennick::ExtensionImpl>();
  // A failed assertion leaves this method but not the calling test; started_ then stays false and
  // Stop skips Uninitialize.
  ASSERT_EQ(extension_->Initialize(&host_, &host_.events()), 0);
  started_ = true;
}

// Can be called again, as the destructor does after a test that stopped the extension itself.
void FennickTest::Stop() {
  if (started_ && extension_)
    extension_->Uninitialize();
  started_ = false;
}

std::shared_ptr<zarn_testing::RecordingMethodCallback> FennickTest::CallAsync(
    const std::string& method,
    const std::string& params) {
  auto callback = std::make_shared<zarn_testing::RecordingMethodCallback>();
  {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    // CallMethod gets a raw pointer, so the fixture keeps a reference until it is destroyed, even
    // if the caller drops the returned one before the answer comes.
    calls_.push_back(callback);
  }
  extension_->CallMethod(method.c_str(), static_cast<int>(method.size()), params.c_str(),
                         static_cast<int>(params.size()), callback.get());
  return callback;
}

zarn_testing::RecordedAnswer FennickTest::Call(const std::string& method,
                                               const std::string& params,
                                               std::chrono::milliseconds bound) {
  return CallAsync(method, params)->First(bound);
}

Json::Value FennickTest::Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

// An event has two JSON texts: one holds event_name, which is matched here, the other the data
// that is returned.
std::vector<Json::Value> FennickTest::Events(const std::string& name) {
  std::vector<Json::Value> found;
  for (const zarn_testing::RecordedEvent& event : host_.events().events()) {
    if (Parse(event.event)["event_name"].asString() == name)
      found.push_back(Parse(event.data));
  }
  return found;
}

bool FennickTest::WaitForEvents(const std::string& name,
                                size_t count,
                                std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (Events(name).size() >= count)
      return true;
    const size_t seen = host_.events().events().size();
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    // An event arriving between the two counts is already in seen, so this wait may miss it; the
    // 200 ms cap makes the loop look again. The method can therefore overrun its bound by about
    // that much.
    host_.events().WaitForEvents(seen + 1, std::chrono::milliseconds(200));
  }
}

std::vector<std::string> FennickTest::LogLines() {
  std::vector<std::string> lines;
  for (const zarn_testing::RecordedLogLine& line : host_.api().log_lines())
    lines.push_back(line.text);
  return lines;
}

bool FennickTest::Logged(const std::string& text) {
  for (const std::string& line : LogLines()) {
    if (line.find(text) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace fennick_test
