// The default plug-in in a process of its own, for end-to-end tests. It loads
// <program folder>/plugins/ambrel/libAmbrel.so through the fake host, whose
// network delegate is the client's real one, and serves calls read from
// stdin, one a line: "<method> <params>". The lines "uninit", "init" and
// "quit" drive the plug-in itself. Every answer is printed as one JSON line,
// {"call": n, "success": b, "code": c, "text": "..."}, and every command line
// is acknowledged with {"ack": n} once its call has returned.
//
// Started without arguments, as a restart starts the client, it appends
// "<pid> <argument count>" to <program folder>/started.txt and exits.
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/ref_counted.h"
#include "src/extension/delegates/extension_network_delegate_impl.h"
#include "testing/support/fake_extension_host.h"
#include "zarn/extension/extension.h"
#include "zarn/extension/extension_callbacks.h"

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
    line["text"] = text && length > 0 ? std::string(text, static_cast<size_t>(length)) : "";
    PrintLine(line);
  }
  int call_;
};

class ClientHost : public testing::FakeExtensionHost {
 public:
  explicit ClientHost(const std::string& ca_bundle) {
    Corvane::ExtensionNetworkDelegateImpl::Settings settings;
    settings.ca_bundle = ca_bundle;
    network_ = new Corvane::ExtensionNetworkDelegateImpl(settings);
  }
  zarn::extension::IExtensionNetworkDelegate* GetNetworkDelegate() override {
    return network_.get();
  }

 private:
  platform::cef::RefPtr<Corvane::ExtensionNetworkDelegateImpl> network_;
};

std::string CaBundleOf(const std::string& program_folder) {
  std::ifstream file(program_folder + "/app.json");
  Json::Value config;
  Json::CharReaderBuilder reader;
  std::string errors;
  if (!file || !Json::parseFromStream(reader, file, &config, &errors) || !config.isObject() ||
      !config["ca_bundle"].isString())
    return std::string();
  return config["ca_bundle"].asString();
}

}  // namespace

int main(int argc, char**) {
  const std::string program_folder = ProgramFolder();
  if (argc < 2) {
    std::ofstream(program_folder + "/started.txt", std::ios::app)
        << getpid() << " " << (argc - 1) << "\n";
    return 0;
  }
  ClientHost host(CaBundleOf(program_folder));
  if (host.Load(program_folder + "/plugins/ambrel/libAmbrel.so") != 0) {
    std::fprintf(stderr, "cannot load: %s\n", host.load_error().c_str());
    return 3;
  }
  Json::Value ready(Json::objectValue);
  ready["ready"] = static_cast<int>(getpid());
  ready["initialize"] = host.Initialize();
  PrintLine(ready);

  std::vector<std::unique_ptr<PrintingCallback>> callbacks;
  std::string line;
  int call = 0;
  while (std::getline(std::cin, line)) {
    ++call;
    if (line == "quit")
      break;
    if (line == "uninit") {
      host.Uninitialize();
    } else if (line == "init") {
      host.Initialize();
    } else {
      size_t space = line.find(' ');
      std::string method = line.substr(0, space);
      std::string params = space == std::string::npos ? "{}" : line.substr(space + 1);
      callbacks.push_back(std::make_unique<PrintingCallback>(call));
      host.extension()->CallMethod(method.c_str(), static_cast<int>(method.size()),
                                   params.c_str(), static_cast<int>(params.size()),
                                   callbacks.back().get());
    }
    Json::Value ack(Json::objectValue);
    ack["ack"] = call;
    PrintLine(ack);
  }
  // Uninitialize joins every job, so no answer reaches a freed callback.
  int result = host.Unload();
  callbacks.clear();
  return result == 0 ? 0 : 4;
}
