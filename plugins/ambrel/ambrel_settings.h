// Built-in settings of the default plug-in. Each can be overridden by an
// optional member of app.json (named beside each value), read at Initialize.
#ifndef PLUGINS_AMBREL_AMBREL_SETTINGS_H_
#define PLUGINS_AMBREL_AMBREL_SETTINGS_H_

#include <string>

namespace ambrel_settings {

// Key sent with the plug-in update check (20 lower-case letters). The real
// value comes from the deployment: app.json "ambrel_request_key".
constexpr char kDefaultRequestKey[] = "placeholderrequestky";
// Key mixed into the signed update-information request (23 letters and
// digits): app.json "ambrel_signing_key".
constexpr char kDefaultSigningKey[] = "PlaceholderSigningKey01";
// Seconds to wait for a TCP/TLS connection: app.json "ambrel_connect_timeout".
constexpr long kDefaultConnectTimeoutSeconds = 15;
// A transfer slower than one byte per second for this many seconds is
// abandoned: app.json "ambrel_low_speed_timeout".
constexpr long kDefaultLowSpeedTimeoutSeconds = 30;

// Waits between download attempts, in milliseconds.
constexpr int kExtensionRetryWaitMs = 20000;
constexpr int kUpgradeRetryWaitMs = 10000;
constexpr int kUnzipRetryWaitMs = 1000;

struct Settings {
  std::string request_key = kDefaultRequestKey;
  std::string signing_key = kDefaultSigningKey;
  long connect_timeout_seconds = kDefaultConnectTimeoutSeconds;
  long low_speed_timeout_seconds = kDefaultLowSpeedTimeoutSeconds;
};

}  // namespace ambrel_settings

#endif  // PLUGINS_AMBREL_AMBREL_SETTINGS_H_
