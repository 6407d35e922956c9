// The loopback services of the demo classroom, in one process that the demo
// runner starts before the client and ends after it:
//   zarn_demo_services <state folder>
// Once every service listens it writes <state>/services.json (addresses for
// the page), <state>/server_url.txt (for app.json) and
// <state>/zego_registry.txt (for the live room's SDK); it runs until SIGTERM
// or SIGINT.
#include <signal.h>
#include <stdio.h>

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/demo/services/demo_chat.h"
#include "host/demo/services/demo_control.h"
#include "host/demo/services/demo_media.h"
#include "host/demo/services/demo_speech.h"
#include "platform/base/json.h"
#include "platform/zego/registry_server.h"

namespace {

bool WriteAtomically(const std::string& path, const std::string& text) {
  {
    std::ofstream out(path + ".new", std::ios::trunc);
    out << text;
    if (!out)
      return false;
  }
  return std::rename((path + ".new").c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <state folder>\n", argv[0]);
    return 2;
  }
  const std::string state = argv[1];
  // Blocked before any service thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  demo::DemoControl control(state);
  demo::DemoChat chat;
  demo::DemoMedia media;
  demo::DemoSpeech speech;
  std::string error;
  if (!speech.Make(state, &error)) {
    std::fprintf(stderr, "zarn_demo_services: the speech material was not made: %s\n",
                 error.c_str());
    return 1;
  }
  // The live room's publishers and players meet in the simulated SDK's
  // loopback registry.
  platform::zego::RegistryServer registry;
  const uint16_t registry_port = registry.Start();
  if (control.Start() != zarn_testing::HttpTestServer::kOk || !chat.Start() ||
      !media.Start(state) || registry_port == 0) {
    std::fprintf(stderr, "zarn_demo_services: a service did not start\n");
    return 1;
  }

  Json::Value services(Json::objectValue);
  services["control"] = "http://127.0.0.1:" + std::to_string(control.port());
  Json::Value& chat_settings = services["chat"];
  chat_settings["appID"] = demo::DemoChat::kAppId;
  chat_settings["appKey"] = demo::DemoChat::kAppKey;
  chat_settings["password"] = demo::DemoChat::kPassword;
  chat_settings["servicesPort"] = chat.services_port();
  services["lesson"] = media.lesson_url();
  services["lessonSeconds"] = demo::DemoMedia::kLessonSeconds;
  services["downloads"] = media.download_list();
  services["https"] = media.https_base();
  services["http"] = media.http_base();
  services["ca"] = state + "/ca.pem";
  Json::Value& speaking = services["speech"];
  speaking["sentence"] = demo::DemoSpeech::kSentence;
  speaking["reading"] = speech.reading_base64;
  speaking["readingBytes"] = speech.reading_bytes;
  // For the runner: the client's server address (the page update service)
  // and the registry's address; written first, since services.json tells the
  // runner that all is there.
  if (!WriteAtomically(state + "/server_url.txt", media.http_base()) ||
      !WriteAtomically(state + "/update_check_url.txt", media.https_base() + "/check") ||
      !WriteAtomically(state + "/zego_registry.txt",
                       "127.0.0.1:" + std::to_string(registry_port))) {
    std::fprintf(stderr, "zarn_demo_services: the runner's files were not written\n");
    return 1;
  }

  if (!WriteAtomically(state + "/services.json", platform::base::WriteCompactJson(services))) {
    std::fprintf(stderr, "zarn_demo_services: services.json not written\n");
    return 1;
  }

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  registry.Stop();
  media.Stop();
  chat.Stop();
  control.Stop();
  return 0;
}
