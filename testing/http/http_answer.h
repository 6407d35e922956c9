#ifndef TESTING_HTTP_HTTP_ANSWER_H_
#define TESTING_HTTP_HTTP_ANSWER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "testing/http/http_message.h"
#include "testing/http/http_route_table.h"

namespace zarn_testing {

// What a connection sends for one request, worked out before any byte goes out.
struct HttpAnswer {
  bool close_without_answer = false;
  std::chrono::milliseconds delay{0};
  std::size_t hold_until_requests = 0;
  bool hold_until_released = false;
  std::chrono::milliseconds release_bound{0};
  std::string head;  // status line and header fields, ending in the blank line
  // The body bytes to send: |body_size| bytes from |body_first| of |body_bytes| (cut short for a
  // truncated transfer). A route's stored body is shared, never copied: a copy of a body of
  // hundreds of megabytes took seconds before the head went out, and on a loaded machine longer
  // than a client waits for a first byte.
  std::shared_ptr<const std::string> body_bytes;
  std::size_t body_first = 0;
  std::size_t body_size = 0;
  const char* body_data() const { return body_bytes ? body_bytes->data() + body_first : nullptr; }
  std::size_t throttle_chunk_bytes = 0;
  std::chrono::milliseconds throttle_pause{0};
  bool close_after = false;  // close the connection once `body` is sent
};

// Runs the route's handler (or takes its static response), applies the scripted statuses,
// faults, byte ranges and HEAD, and formats the answer.
HttpAnswer BuildHttpAnswer(const HttpRouteMatch& match,
                           const HttpRequest& request,
                           bool client_keeps_alive);

}  // namespace zarn_testing

#endif  // TESTING_HTTP_HTTP_ANSWER_H_
