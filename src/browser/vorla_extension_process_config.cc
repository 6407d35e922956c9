/*
 * Turns a JSON array into a list of extension processes and answers lookups by extension id or by
 * process name. Load builds each entry completely before adding it, and the list holds entries as
 * const from then on. Extension lookups search the item maps, while process lookups compare
 * normalised names, so the name from GetProcessIdForExtension can be passed on to the heartbeat
 * getters. Where several entries match, the earliest in the array wins.
 */
#include "src/browser/vorla_extension_process_config.h"

#include <json/json.h>

namespace Corvane {

namespace {

// A member of the wrong type counts as missing.
bool ReadString(const Json::Value& object, const char* key, std::string* out) {
  // A missing key yields a null value here, so the type test covers absent and mistyped members
  // alike. On failure |out| keeps what the caller had in it.
  const Json::Value& value = object[key];
  if (!value.isString())
    return false;
  *out = value.asString();
  return true;
}

// Reports nothing back: the field simply keeps its default, such as 2 seconds, when the value is
// no int.
void ReadInt(const Json::Value& object, const char* key, int* out) {
  const Json::Value& value = object[key];
  if (value.isInt())
    *out = value.asInt();
}

void ReadBool(const Json::Value& object, const char* key, bool* out) {
  const Json::Value& value = object[key];
  if (value.isBool())
    *out = value.asBool();
}

}  // namespace

void VorlaExtensionProcessConfigSet::Load(const Json::Value& value) {
  configs_.clear();
  if (!value.isArray())
    return;
  for (const Json::Value& element : value) {
    if (!element.isObject())
      continue;
    auto config = std::make_shared<VorlaExtensionProcessConfig>();
    if (!ReadString(element, "extension_process_id", &config->extension_process_id))
      continue;
    std::string monitor_type;
    // Any other text, like a missing member, leaves the default of watching the process.
    if (ReadString(element, "heartbeat_monitor_type", &monitor_type) &&
        monitor_type == "monitor_extension") {
      config->heartbeat_monitor_type = VorlaExtensionProcessConfig::kMonitorExtension;
    }
    ReadInt(element, "heartbeat_interval", &config->heartbeat_interval);
    const Json::Value& items = element["extension_config"];
    // An entry without an item array is dropped whole, even though its id was read; an empty array
    // keeps it, with no extensions.
    if (!items.isArray())
      continue;
    for (const Json::Value& entry : items) {
      if (!entry.isObject())
        continue;
      auto item = std::make_shared<VorlaExtensionConfigItem>();
      if (!ReadString(entry, "extension_id", &item->extension_id))
        continue;
      ReadBool(entry, "enable_heartbeat_monitor", &item->enable_heartbeat_monitor);
      ReadInt(entry, "heartbeat_interval", &item->heartbeat_interval);
      // The first item of an id counts.
      config->extension_items.emplace(item->extension_id, std::move(item));
    }
    configs_.push_back(std::move(config));
  }
}

std::string VorlaExtensionProcessConfigSet::NormaliseProcessName(
    const std::string& extension_process_id) {
  // Only the first five characters count: "net" becomes "vorla_net", while "vorla_net" and
  // "vorlanet" stay as they are. Applying it twice changes nothing more.
  if (extension_process_id.compare(0, 5, "vorla") == 0)
    return extension_process_id;
  return "vorla_" + extension_process_id;
}

// The raw pointer belongs to the list and is good only until the next Load, so it stays inside the
// class; public lookups copy the result or share the item.
const VorlaExtensionProcessConfig* VorlaExtensionProcessConfigSet::FindConfigForExtension(
    const std::string& extension_id) const {
  for (const auto& config : configs_) {
    if (config->extension_items.count(extension_id))
      return config.get();
  }
  return nullptr;
}

const VorlaExtensionProcessConfig* VorlaExtensionProcessConfigSet::FindConfigForProcess(
    const std::string& process_name) const {
  for (const auto& config : configs_) {
    // Both sides are in normalised form only if the caller passes a normalised name: "net" finds
    // nothing, "vorla_net" finds an entry configured as either.
    if (NormaliseProcessName(config->extension_process_id) == process_name)
      return config.get();
  }
  return nullptr;
}

std::string VorlaExtensionProcessConfigSet::GetProcessIdForExtension(
    const std::string& extension_id) const {
  const VorlaExtensionProcessConfig* config = FindConfigForExtension(extension_id);
  if (!config)
    return kInvalidProcessId;
  return NormaliseProcessName(config->extension_process_id);
}

int VorlaExtensionProcessConfigSet::GetHeartbeatInterval(const std::string& process_name) const {
  const VorlaExtensionProcessConfig* config = FindConfigForProcess(process_name);
  // The fallback equals the default of the heartbeat_interval field, so an unknown process and one
  // configured without an interval behave alike.
  return config ? config->heartbeat_interval : 2;
}

int VorlaExtensionProcessConfigSet::GetHeartbeatMonitorType(
    const std::string& process_name) const {
  const VorlaExtensionProcessConfig* config = FindConfigForProcess(process_name);
  return config ? config->heartbeat_monitor_type : VorlaExtensionProcessConfig::kMonitorProcess;
}

std::shared_ptr<const VorlaExtensionConfigItem>
VorlaExtensionProcessConfigSet::GetExtensionConfigItem(const std::string& extension_id) const {
  const VorlaExtensionProcessConfig* config = FindConfigForExtension(extension_id);
  if (!config)
    return nullptr;
  // at() cannot throw here, because the config was chosen for containing this id.
  return config->extension_items.at(extension_id);
}

}  // namespace Corvane
