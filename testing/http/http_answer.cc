/*
 * Works out status line, header fields, body window and connection behaviour for one matched
 * request before anything is sent. A scripted status takes precedence, then the route's handler,
 * then its static response, the one case where byte ranges apply; without a route the answer is a
 * 404. The head is then formatted with framing fields computed here, and the body travels as a
 * shared string with an offset and a size. Delays, holds and throttling are only copied into the
 * answer, for the connection to carry out.
 */
#include "testing/http/http_answer.h"

#include <strings.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "testing/http/byte_range.h"

namespace zarn_testing {

namespace {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    // The phrase is informational and clients act on the number, so an unlisted status still makes
    // a valid status line.
    default:
      return "Status";
  }
}

// Names the fields that BuildHttpAnswer leaves out when it copies a response's headers, because it
// writes its own framing; copying them too could give duplicates or contradictions. The comparison
// ignores case, as HTTP field names do.
bool IsFramingField(const std::string& name) {
  for (const char* framing : {"Content-Length", "Transfer-Encoding", "Connection"}) {
    if (strcasecmp(name.c_str(), framing) == 0)
      return true;
  }
  return false;
}

// 1xx, 204 and 304 carry no body and no Content-Length.
bool StatusHasBody(int status) {
  return status >= 200 && status != 204 && status != 304;
}

HttpResponse RunHandler(const HttpRoute& route, const HttpRequest& request) {
  // A throwing test handler must not take down an io thread (and with it the process).
  try {
    return route.handler(request);
  } catch (const std::exception& error) {
    return HttpResponse::Text(500, std::string("handler threw: ") + error.what());
  } catch (...) {
    return HttpResponse::Text(500, "handler threw");
  }
}

// The answer of a static route: the stored answer's status and fields with the Range field
// applied (ranges exist for GET and HEAD). The body stays where it is stored: the answer carries
// |*length| bytes of it from |*first|, and |*length| is the body length the answer announces.
HttpResponse StaticAnswer(const HttpResponse& stored,
                          const HttpRequest& request,
                          std::size_t* first,
                          std::size_t* length) {
  // Status and headers are copied but the body is not, so response.body stays empty and callers
  // must take the size from |*length|.
  HttpResponse response;
  response.status = stored.status;
  response.headers = stored.headers;
  const bool head = request.method == "HEAD";
  *first = 0;
  *length = stored.body.size();
  // A stored status other than 200 is served as it stands, without looking at the Range field.
  if (stored.status == 200 && (request.method == "GET" || head)) {
    response.headers.emplace_back("Accept-Ranges", "bytes");
    ByteRange range;
    const std::uint64_t size = stored.body.size();
    if (request.HasHeader("Range")) {
      switch (ParseByteRange(request.Header("Range"), size, &range)) {
        case ByteRangeResult::kWholeBody:
          break;
        case ByteRangeResult::kUnsatisfiable:
          response.status = 416;
          response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
          *length = 0;
          break;
        // Both offsets are inclusive, hence the + 1: "bytes=2-5" of a 10-byte body gives "bytes
        // 2-5/10", |*first| 2 and |*length| 4.
        case ByteRangeResult::kPartial:
          response.status = 206;
          response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) +
                                                             "-" + std::to_string(range.last) +
                                                             "/" + std::to_string(size));
          *first = static_cast<std::size_t>(range.first);
          *length = range.last - range.first + 1;
          break;
      }
    }
  }
  return response;
}

}  // namespace

HttpAnswer BuildHttpAnswer(const HttpRouteMatch& match,
                           const HttpRequest& request,
                           bool client_keeps_alive) {
  HttpAnswer answer;
  HttpResponse response;
  std::optional<std::size_t> announced_length;
  // Where the body bytes lie: a static route's stay in the route, which the answer keeps alive.
  std::shared_ptr<const std::string> body;
  std::size_t body_first = 0;
  if (!match.route) {
    response = HttpResponse::Text(404, "not found");
  } else {
    const HttpRoute& route = *match.route;
    const HttpRouteOptions& options = route.options;
    // Without a limit the faults apply to every request of the route. With a limit of 2, the
    // indexes 0 and 1 are faulty and index 2 is answered normally.
    const bool faulty =
        !options.faults_for_first_requests || match.index < *options.faults_for_first_requests;
    answer.delay = options.delay;
    answer.hold_until_requests = options.hold_until_requests;
    answer.hold_until_released = options.hold_until_released;
    answer.release_bound = options.release_bound;
    // Delay and hold settings are already in the answer at this point, so the connection still
    // waits them out before it closes without a byte.
    if (faulty && options.close_without_answer) {
      answer.close_without_answer = true;
      return answer;
    }
    answer.throttle_chunk_bytes = options.throttle_chunk_bytes;
    answer.throttle_pause = options.throttle_pause;
    // Each index takes its own entry; once the index passes the end of the sequence, the handler
    // or the static response answers.
    if (match.index < options.status_sequence.size()) {
      const int status = options.status_sequence[match.index];
      response = HttpResponse::Text(status, "scripted status " + std::to_string(status));
    } else if (route.handler) {
      response = RunHandler(route, request);
    } else {
      std::size_t length = 0;
      response = StaticAnswer(route.static_response, request, &body_first, &length);
      announced_length = length;
      // This shared_ptr constructor shares ownership with match.route but points at the stored
      // body, so the bytes stay valid while the answer holds them and nothing is copied.
      body = std::shared_ptr<const std::string>(match.route, &route.static_response.body);
    }
    if (faulty && options.close_after_body_bytes)
      answer.close_after = true;
    // A body shorter than its announced length ends only where the connection does.
    if (options.content_length_text)
      answer.close_after = true;
  }

  // For a static route response.body is empty, so the announced length must win. The size has to
  // be read before the body is moved out below.
  std::size_t body_size = announced_length.value_or(response.body.size());
  if (!body)
    body = std::make_shared<const std::string>(std::move(response.body));

  // Without a Content-Length the client can recognise the end of the body only by the connection
  // closing, so such an answer rules out keep-alive.
  const bool close_delimited = match.route && match.route->options.omit_content_length;
  bool keep_alive = client_keeps_alive && !answer.close_after && !close_delimited;
  // A response can ask for closing through its own Connection field. The field itself is dropped
  // when the headers are copied, so its effect is kept here and written back as "Connection:
  // close". Only the exact value "close", in any case, counts.
  for (const auto& field : response.headers) {
    if (strcasecmp(field.first.c_str(), "Connection") == 0 &&
        strcasecmp(field.second.c_str(), "close") == 0) {
      keep_alive = false;
    }
  }

  std::string& head = answer.head;
  head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
  for (const auto& field : response.headers) {
    if (!IsFramingField(field.first))
      head += field.first + ": " + field.second + "\r\n";
  }
  const bool has_body = StatusHasBody(response.status);
  // Null when no route matched; otherwise it points at an optional that may itself be empty, so
  // both levels are tested before the text is used.
  const std::optional<std::string>* announced_text =
      match.route ? &match.route->options.content_length_text : nullptr;
  // The text goes out verbatim and need not be a number or agree with body_size. Omitting the
  // length takes precedence over it.
  if (has_body && !close_delimited && announced_text && *announced_text)
    head += "Content-Length: " + **announced_text + "\r\n";
  else if (has_body && !close_delimited)
    head += "Content-Length: " + std::to_string(body_size) + "\r\n";
  if (!keep_alive)
    head += "Connection: close\r\n";
  head += "\r\n";

  // A HEAD answer has already announced the length a GET would get, but body_bytes stays null and
  // body_size 0, so the connection sends the head alone.
  if (has_body && request.method != "HEAD") {
    answer.body_bytes = std::move(body);
    answer.body_first = body_first;
    answer.body_size = body_size;
  }
  if (answer.close_after) {
    const std::size_t limit = *match.route->options.close_after_body_bytes;
    answer.body_size = std::min(answer.body_size, limit);
  }
  // Whatever ruled out keep-alive must also close the connection after the body, so that the
  // behaviour matches the "Connection: close" already in the head.
  answer.close_after = answer.close_after || !keep_alive;
  return answer;
}

}  // namespace zarn_testing
