// A DNS server on 127.0.0.1 (UDP) for the page proxy's look-ups: it answers
// the names it is given (an A record of 127.0.0.1, no AAAA record), never
// answers any other name, and keeps every query in the order it came.
#ifndef SRC_BROWSER_TESTS_TEST_NAME_SERVER_H_
#define SRC_BROWSER_TESTS_TEST_NAME_SERVER_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Corvane {

class TestNameServer {
 public:
  struct Query {
    std::string name;  // lower case, no final dot
    int type = 0;      // 1: A, 28: AAAA
  };

  explicit TestNameServer(std::set<std::string> answered);
  // Stops and joins.
  ~TestNameServer();
  TestNameServer(const TestNameServer&) = delete;
  TestNameServer& operator=(const TestNameServer&) = delete;

  // Binds 127.0.0.1 on a free port and starts answering.
  bool Start();
  // "127.0.0.1:<port>", as the proxy's limits take it.
  std::string Address() const;
  // Every query so far, in order.
  std::vector<Query> Queries();
  // The A queries of |name| so far.
  int AQueries(const std::string& name);
  // Waits (at most |bound_ms|) until |count| A queries of |name| came.
  bool WaitForAQueries(const std::string& name, int count, int bound_ms);

 private:
  void Run();
  void Answer(const unsigned char* query, std::size_t size, const void* peer, unsigned peer_size);

  const std::set<std::string> answered_;
  int socket_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Query> queries_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_TESTS_TEST_NAME_SERVER_H_
