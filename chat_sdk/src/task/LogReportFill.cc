/*
 * Fills a report with the engine's identity, device and access address values. Without a device
 * the fields read from it keep what the caller's report held, such as 0 for cpu in a fresh one.
 * serverIp is set before url because url is built from it.
 */
#include "ChatDevice.h"
#include "ChatUtils.h"
#include "ZariWrapper.h"
#include "task/LogReport.h"

namespace jw_chat {

// Weak: the engine's own definition, where it has one, takes precedence.
__attribute__((weak)) void ZariWrapper::FillUpLog(LogReport& report) {
  JWLiveInfo live = GetLiveInfo();
  report.appId = GetAppId();
  report.jwId = GetJwId();
  report.nickname = live.nickname;
  report.liveId = live.liveId;
  if (ChatDevice* device = GetDevice()) {
    report.agent = device->GetAgent();
    report.device = device->GetDeviceName();
    report.arch = device->GetArch();
    report.label = device->GetLabel();
    report.os = device->GetOsName();
    report.localIp = device->GetLocalIp();
    report.cpu = device->GetCpu();
    report.ram = device->GetRam();
    report.mem = device->GetMem();
  }
  report.serverIp = GetAccessHost();
  report.url = "tcp://" + report.serverIp + ":" + std::to_string(GetAccessPort());
  report.timeStamp = static_cast<int64_t>(GetCurrentTimeMs());
}

}  // namespace jw_chat
