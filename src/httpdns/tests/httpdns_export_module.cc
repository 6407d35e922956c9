// Stands in for the core library in the export test: a shared object that
// links the HttpDNS library and exports only HttpDNSHelperInstance.
#include "src/httpdns/ihttp_dns_helper.h"
