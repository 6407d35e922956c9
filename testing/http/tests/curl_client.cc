/*
 * Runs one HTTP request through a libcurl easy handle and gathers all that a test may check:
 * result code, status, headers, body and connection count. Each call clears the handle's options,
 * sets them anew from the request, performs the transfer and then reads the figures out. The
 * callbacks share a Transfer on the caller's stack, through which they fill the result and track
 * the upload. A client that is kept can reuse its connection, while the free function makes a new
 * one per request.
 */
#include "testing/http/tests/curl_client.h"

#include <algorithm>
#include <cstring>

namespace zarn_testing {

namespace {

// State for one Perform call, reached by the callbacks through their `user` pointer. `upload` is
// set only for a chunked body, the one case that installs OnUpload.
struct Transfer {
  CurlResult* result;
  const std::string* upload = nullptr;
  std::size_t uploaded = 0;
};

// The data is not null-terminated, so the length is size * count. Returning any other number would
// make libcurl abort the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->result->body.append(data, size * count);
  ++transfer->result->body_pieces;
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  // libcurl hands over one line per call with its line ending. The blank line that closes the head
  // becomes empty here, has no colon and is dropped.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->result->headers.clear();  // a new answer (after 100 Continue)
  } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    // "X-Test: yes" leaves " yes" and then "yes". For a value that is empty or all spaces the
    // search gives npos, and the erase leaves an empty string.
    value.erase(0, value.find_first_not_of(' '));
    transfer->result->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

// Returning 0 tells libcurl that the body is complete. A body of 16 bytes goes out as 7, 7 and 2,
// and the fourth call returns 0.
size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t left = transfer->upload->size() - transfer->uploaded;
  // Small pieces, so that the body really goes out in several chunks.
  const std::size_t piece = std::min({left, size * count, static_cast<std::size_t>(7)});
  std::memcpy(buffer, transfer->upload->data() + transfer->uploaded, piece);
  transfer->uploaded += piece;
  return piece;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

}  // namespace

CurlClient::CurlClient() : easy_(curl_easy_init()) {}

CurlClient::~CurlClient() {
  curl_easy_cleanup(easy_);
}

CurlResult CurlClient::Perform(const CurlRequest& request) {
  CurlResult result;
  Transfer transfer{&result};
  // Reset drops the options of the previous request but keeps live connections, which is what lets
  // a second Perform reuse one.
  curl_easy_reset(easy_);
  curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  // The asterisk turns proxies off for every host, so proxy settings in the environment cannot
  // divert loopback requests.
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, request.timeout_ms);
  // A missing 100 Continue must show as a time-out, not as a one-second pause.
  curl_easy_setopt(easy_, CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &transfer);
  if (request.give_up) {
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, &request.give_up);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  }
  if (!request.ca_file.empty()) {
    curl_easy_setopt(easy_, CURLOPT_CAINFO, request.ca_file.c_str());
    // Without this, libcurl's default certificate directory could still vouch for a peer that
    // `ca_file` does not.
    curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);

  // libcurl keeps only the pointers to both lists, so they are freed after the transfer.
  curl_slist* headers = nullptr;
  for (const std::string& header : request.headers)
    headers = curl_slist_append(headers, header.c_str());
  if (request.chunked_body)
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
  curl_slist* resolve = nullptr;
  for (const std::string& entry : request.resolve)
    resolve = curl_slist_append(resolve, entry.c_str());
  curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve);

  if (request.method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (request.body) {
    // A body makes the request a POST even when `method` still says GET; other method words are
    // put in further down.
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    if (request.chunked_body) {
      transfer.upload = &*request.body;
      curl_easy_setopt(easy_, CURLOPT_READFUNCTION, OnUpload);
      curl_easy_setopt(easy_, CURLOPT_READDATA, &transfer);
    } else {
      // The explicit size lets a body contain zero bytes. POSTFIELDS is not copied, so the request
      // must outlive the transfer.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request.body->data());
    }
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  result.code = curl_easy_perform(easy_);
  // Read even when the transfer failed: a cut-off answer still has a status and an announced
  // length for tests to check.
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &result.content_length);
  curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &result.new_connections);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  return result;
}

CurlResult CurlPerform(const CurlRequest& request) {
  CurlClient client;
  return client.Perform(request);
}

}  // namespace zarn_testing
