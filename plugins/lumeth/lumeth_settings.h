// Built-in values of the media plug-in that configuration can override.
#ifndef PLUGINS_LUMETH_LUMETH_SETTINGS_H_
#define PLUGINS_LUMETH_LUMETH_SETTINGS_H_

namespace lumeth {

// The report server the live player's report configuration names when
// config.json gives no reportSrvUrl. A placeholder: deployments set their own.
constexpr const char kDefaultReportServerUrl[] = "report.invalid";
constexpr const char kDefaultAppId[] = "Qm3tXw8Rbz";

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LUMETH_SETTINGS_H_
