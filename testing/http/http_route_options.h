#ifndef TESTING_HTTP_HTTP_ROUTE_OPTIONS_H_
#define TESTING_HTTP_HTTP_ROUTE_OPTIONS_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zarn_testing {

// How a route misbehaves, so that clients' time-outs, progress, resume and retry paths can be
// driven. Requests to a route are numbered from 0 in the order they arrive.
struct HttpRouteOptions {
  // Wait this long after the request is read before answering (or closing).
  std::chrono::milliseconds delay{0};

  // Hold each request until this many requests to the route have been read, then answer them
  // all; later requests are answered at once. `delay` (if set) bounds the wait. A test thus
  // finds requests that a client sends together in the server together, however slow the
  // machine, instead of guessing how long to hold them.
  std::size_t hold_until_requests = 0;

  // Hold each answer until the test calls HttpTestServer::ReleaseHeld for the route, or until
  // `release_bound` passes; once released, the route answers at once. The request log then
  // says whether the client had closed the connection before the release, which is how a test
  // proves that a client gave up on an answer that never came.
  bool hold_until_released = false;
  std::chrono::milliseconds release_bound{30000};

  // Send the body in pieces of this many bytes with `throttle_pause` between them; 0 sends it
  // in one write.
  std::size_t throttle_chunk_bytes = 0;
  std::chrono::milliseconds throttle_pause{0};

  // Read the request, then close the connection without a byte of answer.
  bool close_without_answer = false;

  // Send the answer without a Content-Length: its body ends where the server closes the
  // connection, as an HTTP/1.0-style server does.
  bool omit_content_length = false;

  // Announce the full Content-Length, send only this many body bytes, then close.
  std::optional<std::size_t> close_after_body_bytes;

  // Announce this text as the Content-Length (a server that lies about it, or one whose length
  // a client cannot hold), send the body, then close.
  std::optional<std::string> content_length_text;

  // `close_without_answer` and `close_after_body_bytes` hit only the first this-many requests
  // (unset: every request), so that a retry or a resume can then succeed.
  std::optional<std::size_t> faults_for_first_requests;

  // Request n (n < size) is answered with status_sequence[n] and a short text body; later
  // requests get the route's own answer. {500, 500} fails twice, then succeeds.
  std::vector<int> status_sequence;
};

}  // namespace zarn_testing

#endif  // TESTING_HTTP_HTTP_ROUTE_OPTIONS_H_
