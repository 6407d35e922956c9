// Any plug-in in a process of its own, for end-to-end tests:
//
//   extension_stdin_client <library path> <extension id> <server time diff> [--frames]
//
// It loads the library through the fake host, whose network delegate is the
// client's real one (trusting the "ca_bundle" of <program folder>/app.json),
// initialises it and serves commands read from stdin, one a line: a page call
// "<method> <params>", or "init", "uninit", "unload", "load" and "quit".
//
// Every output is one JSON line:
//   {"ready": pid, "extension": id, "initialize": result}   once loaded;
//   {"call": n, "success": b, "code": c, "text": "..."}      an answer of call n;
//   {"event": name, "data": "..."}                           an event;
//   {"log": text, "level": l, "logger": name}                a log line;
//   {"report": logstore, "json": "..."}                      a report record;
//   {"third_log_dir": folder}                                a WriteThirdLogDir;
//   {"provider": name}                                       a RegisterProvider (--frames);
//   {"frame": path, "width": w, "height": h, "rotation": r, "sender": id,
//    "code": {"source": hash, "number": n, "mirrored": b} or null}
//                                                            an I420 frame (--frames), its
//                                                            test-pattern code read back;
//   {"ack": n, "result": r}                                  command n has returned
//     (r is the host call's result for the life-cycle commands, 0 for a page call).
//
// Started without arguments, as a restart starts the client, it appends
// "<pid> <argument count>" to <program folder>/started.txt and exits.
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/ref_counted.h"
#include "platform/test_pattern/test_pattern.h"
#include "src/extension/delegates/extension_network_delegate_impl.h"
#include "testing/support/fake_extension_host.h"
#include "zarn/extension/extension.h"
#include "zarn/extension/extension_callbacks.h"
#include "platform/base/json.h"

namespace {

std::mutex g_output_mutex;

void PrintLine(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::string line = Json::writeString(writer, value);
  std::lock_guard<std::mutex> lock(g_output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Text(const char* text, int length) {
  return text && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

std::string ProgramFolder() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0)
    return ".";
  std::string text(path, static_cast<size_t>(length));
  return text.substr(0, text.rfind('/'));
}

class PrintingCallback : public zarn::extension::IExtensionMethodCallback {
 public:
  explicit PrintingCallback(int call) : call_(call) {}
  void OnFailed(int code, const char* text, int length) override { Print(false, code, text, length); }
  void OnSucceed(const char* text, int length) override { Print(true, 0, text, length); }

 private:
  void Print(bool success, int code, const char* text, int length) {
    Json::Value line(Json::objectValue);
    line["call"] = call_;
    line["success"] = success;
    line["code"] = code;
    line["text"] = Text(text, length);
    PrintLine(line);
  }
  int call_;
};

class PrintingEventNotify : public zarn_testing::RecordingEventNotify {
 public:
  void OnEvent(const char* event, int event_length, const char* data, int data_length) override {
    Json::Value line(Json::objectValue);
    line["event"] = Text(event, event_length);
    line["data"] = Text(data, data_length);
    PrintLine(line);
    RecordingEventNotify::OnEvent(event, event_length, data, data_length);
  }
};

void PrintLog(int level, const char* text, const char* logger) {
  Json::Value line(Json::objectValue);
  line["log"] = text ? text : "";
  line["level"] = level;
  line["logger"] = logger ? logger : "";
  PrintLine(line);
}

class PrintingApiDelegate : public zarn_testing::FakeApiDelegate {
 public:
  void WriteLog(int level, const char* text) override {
    PrintLog(level, text, nullptr);
    FakeApiDelegate::WriteLog(level, text);
  }
  void WriteLogTo(int level, const char* text, const char* logger) override {
    PrintLog(level, text, logger);
    FakeApiDelegate::WriteLogTo(level, text, logger);
  }
  void WriteThirdLogDir(const char* folder) override {
    Json::Value line(Json::objectValue);
    line["third_log_dir"] = folder ? folder : "";
    PrintLine(line);
    FakeApiDelegate::WriteThirdLogDir(folder);
  }
};

class PrintingReportDelegate : public zarn_testing::FakeReportDelegate {
 public:
  int Report(const char* logstore, const char* json) override {
    Json::Value line(Json::objectValue);
    line["report"] = logstore ? logstore : "";
    line["json"] = json ? json : "";
    PrintLine(line);
    return FakeReportDelegate::Report(logstore, json);
  }
};

// Prints every frame and provider the plug-in hands over, then records them.
class PrintingMediaDelegate : public zarn_testing::FakeMediaDelegate {
 public:
  int RegisterProvider(const char* provider,
                       int length,
                       zarn::extension::IExtension* owner) override {
    Json::Value line(Json::objectValue);
    line["provider"] = Text(provider, length);
    PrintLine(line);
    return FakeMediaDelegate::RegisterProvider(provider, length, owner);
  }
  int OnIncomingCapturedI420Data(const char* provider,
                                 int provider_length,
                                 const char* path,
                                 int path_length,
                                 const uint8_t* y,
                                 const uint8_t* u,
                                 const uint8_t* v,
                                 int y_stride,
                                 int u_stride,
                                 int v_stride,
                                 int width,
                                 int height,
                                 float frame_rate,
                                 int rotation,
                                 int64_t reserved1,
                                 int reserved2,
                                 const char* extension_name) override {
    Json::Value line(Json::objectValue);
    line["frame"] = Text(path, path_length);
    line["width"] = width;
    line["height"] = height;
    line["rotation"] = rotation;
    line["sender"] = extension_name ? extension_name : "";
    const auto reading =
        y ? platform::test_pattern::ReadI420(y, y_stride, width, height)
          : platform::test_pattern::PatternReading();
    if (reading.found) {
      line["code"]["source"] = reading.source_hash;
      line["code"]["number"] = reading.frame_number;
      line["code"]["mirrored"] = reading.mirrored;
    } else {
      line["code"] = Json::Value();
    }
    PrintLine(line);
    return FakeMediaDelegate::OnIncomingCapturedI420Data(
        provider, provider_length, path, path_length, y, u, v, y_stride, u_stride, v_stride, width,
        height, frame_rate, rotation, reserved1, reserved2, extension_name);
  }
};

class ClientHost : public zarn_testing::FakeExtensionHost {
 public:
  ClientHost(const std::string& ca_bundle, int64_t server_time_diff) {
    Corvane::ExtensionNetworkDelegateImpl::Settings settings;
    settings.ca_bundle = ca_bundle;
    network_ = new Corvane::ExtensionNetworkDelegateImpl(settings);
    api_.set_server_time_diff(server_time_diff);
  }
  // The plug-in goes before the delegates it may still call while unloading.
  ~ClientHost() override { Unload(); }

  zarn::extension::IExtensionNetworkDelegate* GetNetworkDelegate() override {
    return network_.get();
  }
  zarn::extension::IExtensionApiDelegate* GetApiDelegate() override { return &api_; }
  zarn::extension::IExtensionReportDelegate* GetReportDelegate() override { return &reports_; }
  zarn::extension::IExtensionEventNotify* GetEventNotify() override { return &events_; }
  zarn::extension::IExtensionMediaStreamDelegate* GetMediaStreamDelegate() override {
    return print_frames_ ? &media_ : FakeExtensionHost::GetMediaStreamDelegate();
  }
  zarn::extension::IExtensionMediaApplyDelegate* GetMediaApplyDelegate() override {
    return print_frames_ ? &media_ : FakeExtensionHost::GetMediaApplyDelegate();
  }
  void set_print_frames(bool print) { print_frames_ = print; }

 private:
  bool print_frames_ = false;
  PrintingMediaDelegate media_;
  platform::cef::RefPtr<Corvane::ExtensionNetworkDelegateImpl> network_;
  PrintingApiDelegate api_;
  PrintingReportDelegate reports_;
  PrintingEventNotify events_;
};

std::string CaBundleOf(const std::string& program_folder) {
  std::ifstream file(program_folder + "/app.json");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Json::Value config;
  if (!file || !platform::base::ParseJsonObject(text, &config) ||
      !config["ca_bundle"].isString())
    return std::string();
  return config["ca_bundle"].asString();
}

// The result of one life-cycle command, or of a page call (0; -1 when no
// plug-in is loaded).
int RunCommand(ClientHost& host,
               const std::string& library,
               const std::string& line,
               int call,
               std::vector<std::unique_ptr<PrintingCallback>>& callbacks) {
  if (line == "uninit")
    return host.Uninitialize();
  if (line == "init")
    return host.Initialize();
  if (line == "unload")
    return host.Unload();
  if (line == "load")
    return host.Load(library);
  if (!host.extension())
    return -1;
  size_t space = line.find(' ');
  std::string method = line.substr(0, space);
  std::string params = space == std::string::npos ? "{}" : line.substr(space + 1);
  callbacks.push_back(std::make_unique<PrintingCallback>(call));
  host.extension()->CallMethod(method.c_str(), static_cast<int>(method.size()), params.c_str(),
                               static_cast<int>(params.size()), callbacks.back().get());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program_folder = ProgramFolder();
  if (argc < 2) {
    std::ofstream(program_folder + "/started.txt", std::ios::app)
        << getpid() << " " << (argc - 1) << "\n";
    return 0;
  }
  const bool print_frames = argc == 5 && std::string(argv[4]) == "--frames";
  if (argc != 4 && !print_frames) {
    std::fprintf(stderr, "usage: %s <library path> <extension id> <server time diff> [--frames]\n",
                 argv[0]);
    return 2;
  }
  const std::string library = argv[1];
  const std::string extension_id = argv[2];
  ClientHost host(CaBundleOf(program_folder), std::strtoll(argv[3], nullptr, 10));
  host.set_print_frames(print_frames);
  if (host.Load(library) != 0) {
    std::fprintf(stderr, "cannot load: %s\n", host.load_error().c_str());
    return 3;
  }
  Json::Value ready(Json::objectValue);
  ready["ready"] = static_cast<int>(getpid());
  ready["extension"] = extension_id;
  ready["initialize"] = host.Initialize();
  PrintLine(ready);

  // Every callback lives until the plug-in is gone, so no answer reaches a
  // freed one.
  std::vector<std::unique_ptr<PrintingCallback>> callbacks;
  std::string line;
  int call = 0;
  while (std::getline(std::cin, line)) {
    ++call;
    if (line == "quit")
      break;
    Json::Value ack(Json::objectValue);
    ack["result"] = RunCommand(host, library, line, call, callbacks);
    ack["ack"] = call;
    PrintLine(ack);
  }
  // Uninitialize joins every job, so no answer reaches a freed callback.
  int result = host.Unload();
  return result == 0 ? 0 : 4;
}
