// The one call that ends the core services before the process exits (and
// after each test scenario): nothing queued is lost, nothing waits forever on
// a dead log service, and no thread of the services outlives it.
#ifndef SRC_CORE_SERVICES_CORE_SERVICES_SHUTDOWN_H_
#define SRC_CORE_SERVICES_CORE_SERVICES_SHUTDOWN_H_

class ReportManager;

namespace sls_helper {
class SLSHelper;
}

namespace util {
class ProcessMonitor;
}

namespace core_services {

struct Services {
  util::ProcessMonitor* monitor = nullptr;
  ReportManager* report_manager = nullptr;
  sls_helper::SLSHelper* sls = nullptr;
};

// In this order, because each step may still produce work for the next:
// stops the monitor; runs the records already posted to the report manager,
// stops its clock watcher and joins its worker; sends what the log-service
// helper holds within its shutdown flush time and joins its send threads;
// drains and joins the log writer. Null members are skipped.
void ShutdownCoreServices(const Services& services);

// The same for the process-wide services that exist; none is made for it.
void ShutdownCoreServices();

}  // namespace core_services

#endif  // SRC_CORE_SERVICES_CORE_SERVICES_SHUTDOWN_H_
