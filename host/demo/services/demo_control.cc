/*
 * Takes the demo page's reports over HTTP and leaves them as files in the state folder for the
 * runner to read. Start registers the routes before it listens. The handlers that take a body
 * check it first and answer 400 without writing if it is malformed; accepted reports are appended
 * as lines, except the expected list, which replaces its whole file. Both ways of writing take the
 * same mutex.
 */
#include "host/demo/services/demo_control.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>

namespace demo {
namespace {

// One line of page text for a file of lines: control characters become spaces
// and the length is bounded, so a page cannot forge or flood the runner's report.
std::string OneLine(const std::string& text) {
  constexpr size_t kMaxLine = 300;
  std::string line;
  for (char c : text) {
    if (line.size() == kMaxLine)
      break;
    // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
    // 0x20 and turn into spaces, which would ruin UTF-8 text.
    line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
  }
  return line;
}

// A panel name: letters, digits and dashes only.
bool IsPanelName(const std::string& name) {
  // Upper-case letters are refused too, as are names over 40 characters. Since a name holds no
  // space or newline, it can stand as the first field of a space-separated line.
  if (name.empty() || name.size() > 40)
    return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  }
  return true;
}

}  // namespace

zarn_testing::HttpResponse PageAnswer(int status, std::string body, std::string type) {
  zarn_testing::HttpResponse response = zarn_testing::HttpResponse::Text(status, std::move(body),
                                                                         std::move(type));
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  // Keeps the browser from storing answers, so each poll of /close reaches the server and sees the
  // present state.
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

DemoControl::DemoControl(std::string state_folder) : state_folder_(std::move(state_folder)) {}

// Returns the server's own status, which callers compare with HttpTestServer::kOk.
int DemoControl::Start() {
  server_.Handle("POST", "/panel", [this](const auto& request) { return OnPanel(request); });
  server_.Handle("POST", "/expected", [this](const auto& request) { return OnExpected(request); });
  server_.Handle("POST", "/tile", [this](const auto& request) { return OnTile(request); });
  server_.Handle("POST", "/settled", [this](const auto&) {
    // Appending an empty line is enough to create the file.
    Append("settled", "");
    return PageAnswer(200, "noted", "text/plain");
  });
  server_.Handle("GET", "/close", [this](const auto& request) { return OnClose(request); });
  return server_.Start();
}

void DemoControl::Stop() {
  server_.Stop();
}

// Body: "<panel>\n<ok|fail>\n<text>".
zarn_testing::HttpResponse DemoControl::OnPanel(const zarn_testing::HttpRequest& request) {
  const std::string& body = request.body;
  const size_t first = body.find('\n');
  // A missing first newline is passed on as npos, so the one check below covers both. Searching
  // from npos + 1 would wrap round to the start of the body.
  const size_t second = first == std::string::npos ? first : body.find('\n', first + 1);
  if (second == std::string::npos)
    return PageAnswer(400, "panel, state and text on three lines", "text/plain");
  const std::string name = body.substr(0, first);
  const std::string state = body.substr(first + 1, second - first - 1);
  if (!IsPanelName(name) || (state != "ok" && state != "fail"))
    return PageAnswer(400, "bad panel or state", "text/plain");
  // For the body "video\nok\nready" the newlines are at 5 and 8, and the line becomes "video ok
  // ready". Further newlines in the text become spaces, which keeps one report to one line.
  Append("panels.txt", name + " " + state + " " + OneLine(body.substr(second + 1)));
  return PageAnswer(200, "noted", "text/plain");
}

// Body: the panel names, one a line.
zarn_testing::HttpResponse DemoControl::OnExpected(const zarn_testing::HttpRequest& request) {
  std::string names;
  size_t start = 0;
  // The bound includes size() so that an empty body or a final newline gives one empty name, which
  // is skipped; start then passes size() and the loop ends.
  while (start <= request.body.size()) {
    size_t end = request.body.find('\n', start);
    if (end == std::string::npos)
      end = request.body.size();
    const std::string name = request.body.substr(start, end - start);
    if (!name.empty()) {
      // One bad name refuses the whole list. The names are collected first, so an existing file is
      // still untouched here.
      if (!IsPanelName(name))
        return PageAnswer(400, "bad panel name", "text/plain");
      names += name + "\n";
    }
    start = end + 1;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  const std::string path = state_folder_ + "/expected.txt";
  // The temporary stream closes at the end of this statement, before the rename puts the file in
  // place, so a reader does not meet a half-written list.
  std::ofstream(path + ".new", std::ios::trunc) << names;
  if (rename((path + ".new").c_str(), path.c_str()) != 0)
    return PageAnswer(500, "not written", "text/plain");
  return PageAnswer(200, "noted", "text/plain");
}

// Body: "<panel>\n<x> <y> <width> <height>", the picture's box in page pixels.
zarn_testing::HttpResponse DemoControl::OnTile(const zarn_testing::HttpRequest& request) {
  const size_t first = request.body.find('\n');
  if (first == std::string::npos || !IsPanelName(request.body.substr(0, first)))
    return PageAnswer(400, "bad tile", "text/plain");
  std::istringstream numbers(request.body.substr(first + 1));
  long x = -1, y = -1, width = 0, height = 0;
  std::string rest;
  constexpr long kMaxSide = 16384;
  // Exactly four numbers are accepted: "10 20 320 240" passes, while "10 20 320" and "10 20 320
  // 240 px" do not. A position may be 0, but a side may not.
  if (!(numbers >> x >> y >> width >> height) || (numbers >> rest) || x < 0 || y < 0 ||
      width <= 0 || height <= 0 || x > kMaxSide || y > kMaxSide || width > kMaxSide ||
      height > kMaxSide) {
    return PageAnswer(400, "bad tile", "text/plain");
  }
  Append("tiles.txt", request.body.substr(0, first) + " " + std::to_string(x) + " " +
                          std::to_string(y) + " " + std::to_string(width) + " " +
                          std::to_string(height));
  return PageAnswer(200, "noted", "text/plain");
}

zarn_testing::HttpResponse DemoControl::OnClose(const zarn_testing::HttpRequest&) {
  // Only the file's existence counts; its content is not read.
  const bool close = access((state_folder_ + "/close").c_str(), F_OK) == 0;
  return PageAnswer(200, close ? "close" : "stay", "text/plain");
}

void DemoControl::Append(const std::string& file, const std::string& line) {
  // The mutex is not recursive, so a caller must not already hold it.
  std::lock_guard<std::mutex> hold(mutex_);
  std::ofstream(state_folder_ + "/" + file, std::ios::app) << line << "\n";
}

}  // namespace demo
