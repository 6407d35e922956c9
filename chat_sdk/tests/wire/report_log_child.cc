// A report log that stores every record: the log server it is given refuses
// them. Makes records until it is killed. Arguments: the work folder and the
// log server's port.
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "NetworkService.h"
#include "ZariWrapper.h"
#include "longlink/kit_log.h"
#include "task/LogHandle.h"

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  base_chat::log::EnableConsole(false);
  jw_chat::ZariWrapper* engine = jw_chat::ZariWrapper::GetInstance();
  engine->Init("app-1", "key-1", argv[1], jw_chat::kDAZuzaRoleStudent);
  jw_chat::JWSDKProperty property;
  property.logServer.protocol = "http";
  property.logServer.hostname = "127.0.0.1";
  property.logServer.backupIp = "127.0.0.1";
  property.logServer.port = static_cast<uint16_t>(std::atoi(argv[2]));
  property.logServer.url = "/log";
  engine->SetSDKProperty(property);
  jw_chat::LogHandle& log = jw_chat::NetworkService::GetInstance()->GetLogHandle();
  for (int n = 0;; ++n) {
    jw_chat::LogReport report;
    engine->Reports().FillUpLog(report);
    report.timeStamp = n;
    Json::Value privateData(Json::objectValue);
    privateData["seq"] = n;
    privateData["pad"] = std::string(200, 'p');
    log.MakeLogRecord(report, privateData, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
