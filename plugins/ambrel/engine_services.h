// What the engine lends each of its features: the log, app.json's values, the
// plug-in's folders, the file-system seam, new HTTP connections and the
// operating-system work that the platform engine supplies. Features keep their
// own state; everything here belongs to the engine or the platform.
#ifndef PLUGINS_AMBREL_ENGINE_SERVICES_H_
#define PLUGINS_AMBREL_ENGINE_SERVICES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugins/ambrel/ambrel_codes.h"
#include "plugins/ambrel/file_system_seam.h"
#include "plugins/ambrel/http_connection.h"
#include "plugins/scaffold/extension_context.h"
#include "src/settings/builtin_settings.h"
#include "zarn/extension/extension_callbacks.h"

namespace ems {

using Callback = zarn::extension::IExtensionMethodCallback;

// A page method's handler, and the table the features add theirs to.
using MethodHandler = std::function<void(const std::string& params, Callback* callback)>;
using MethodTable = std::map<std::string, MethodHandler>;

// Puts |feature|'s |handler| into |table| under |name|.
template <class Feature>
void AddMethod(MethodTable* table,
               const char* name,
               Feature* feature,
               void (Feature::*handler)(const std::string&, Callback*)) {
  (*table)[name] = [feature, handler](const std::string& params, Callback* callback) {
    (feature->*handler)(params, callback);
  };
}

// One entry of a folder listing.
struct FindRecord {
  std::string name;
  bool is_folder = false;
  int64_t time_create = 0;
  int64_t time_access = 0;
  int64_t time_write = 0;
  uint64_t size = 0;
};

class EngineServices {
 public:
  virtual ~EngineServices() = default;

  virtual void Log(int level, const std::string& text) = 0;
  virtual void LogTo(int level, const std::string& text, const std::string& logger) = 0;
  virtual ExtensionContext* context() = 0;

  // Values of app.json (empty when it was missing or incomplete).
  virtual std::string tn() = 0;
  virtual std::string pn() = 0;
  virtual std::string server_url() = 0;
  virtual std::string window_title() = 0;
  // Keys, time-outs and the CA bundle. The keys never go into a log line.
  virtual settings::BuiltinSettings settings() = 0;

  virtual const std::string& data_folder() const = 0;
  virtual ambrel::FileSystemSeam* file_system() = 0;
  // A connection that gives up when the engine stops.
  virtual std::unique_ptr<lib_http::HttpConnection> NewConnection() = 0;

  // Four-part version comparison: -1, 0 or 1; 0 unless both have four parts.
  virtual int CompareVersion(const std::string& a, const std::string& b) = 0;
  virtual std::string GetExeDir() = 0;
  // The plug-in's own folder, with a trailing '/'; 0 or 1016.
  virtual int get_dll_path(std::string* out) = 0;
  virtual void ListDir(const std::string& folder, std::vector<FindRecord>* out) = 0;
  virtual int delete_dir(const std::string& path) = 0;
  virtual int delete_file(const std::string& path) = 0;

  // The plug-in's folders.
  std::string GetExtensionsRoot() { return data_folder() + "/extensions/" + tn(); }
  std::string GetLocalPagesDir() { return data_folder() + "/localpages/" + tn(); }
  std::string GetDownloadTmpDir() { return GetLocalPagesDir() + "/download_tmp"; }
  std::string GetClassResourceDir() { return GetLocalPagesDir() + "/class_resource"; }
  std::string GetDoodleRoot() { return data_folder() + "/doodle"; }
  // Downloads of plug-ins are unpacked here, outside the listed tree and on the
  // same file system, and renamed into place whole.
  std::string GetStagingRoot() { return data_folder() + "/extensions_staging/" + tn(); }
  // Class resources are downloaded and unpacked here, outside every folder an unpack replaces
  // and every listing a page reads, on the same file system as the resource folder.
  std::string GetResourceStagingDir() { return data_folder() + "/class_resource_staging/" + tn(); }
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_ENGINE_SERVICES_H_
