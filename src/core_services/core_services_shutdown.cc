#include "src/core_services/core_services_shutdown.h"

#include "src/httpdns/http_dns_helper.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/sls_helper/sls_helper.h"
#include "src/util/process_monitor.h"

namespace core_services {

void ShutdownCoreServices(const Services& services) {
  if (services.monitor)
    services.monitor->Stop();
  // The resolver's threads log and may be mid-transfer; end them before the
  // reports and the log they write to.
  vorla::network::StopHttpDNS();
  if (services.report_manager)
    services.report_manager->Shutdown();
  if (services.sls)
    services.sls->Shutdown();
  logging::ShutdownLogging();
}

void ShutdownCoreServices() {
  Services services;
  services.monitor = util::ProcessMonitor::ExistingInstance();
  services.report_manager = ReportManager::ExistingInstance();
  services.sls = sls_helper::SLSHelper::ExistingInstance();
  ShutdownCoreServices(services);
}

}  // namespace core_services
