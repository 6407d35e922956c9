/*
 * Lays out on disk what a client under test expects to find: its shipped pages and resources, a
 * plug-in with its manifest and companions, and the text of its app.json. The installers write
 * real files and report failure through their result, while the JSON is put together by plain
 * concatenation. Plug-in libraries and companions alike go through CopyExecutableFile.
 */
#include "testing/support/client_install.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace zarn_testing {

namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned;
// "out/libA.so" gives "libA.so".
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

bool InstallShippedPages(const std::string& program_folder,
                         const std::string& version,
                         const std::map<std::string, std::string>& pages,
                         const std::map<std::string, std::string>& resources) {
  // Keyed by relative path, so a version file set below replaces a page of the same name passed in
  // |pages|.
  std::map<std::string, std::string> files;
  for (const auto& page : pages)
    files["localpages/" + page.first] = page.second;
  for (const auto& resource : resources)
    files["resources/" + resource.first] = resource.second;
  if (!version.empty()) {
    files["localpages/default_version.json"] = "{\"default_version\": \"" + version + "\"}";
    files["localpages/index_version.json"] = "{\"version\": \"" + version + "\"}";
  }
  for (const auto& file : files) {
    const std::filesystem::path path = std::filesystem::path(program_folder) / file.first;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary);
    out << file.second;
    // Closing flushes the stream, so a write that fails only at the flush still shows in
    // out.good().
    out.close();
    if (error || !out.good())
      return false;
  }
  return true;
}

bool CopyExecutableFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  // Reading through rdbuf() leaves the state of |in| untouched, so reaching the end of the file
  // does not spoil in.good(); that check tells whether the source opened.
  out << in.rdbuf();
  out.close();
  return in.good() && out.good() && chmod(to.c_str(), 0755) == 0;
}

std::string LoopbackAppJson(const std::string& tn,
                            const std::string& environment,
                            const std::string& extra_members,
                            const LoopbackLogService& log_service) {
  // The values go in without JSON escaping, so a caller passes text that needs none.
  // |extra_members| follows the last member directly, which is why it has to bring its own leading
  // comma.
  return R"({"server_url": "s", "tn": ")" + tn + R"(", "pn": "p",
      "share_memory": "m", "environment": ")" + environment + R"(",
      "sls_log_end_point": ")" + log_service.endpoint + R"(",
      "ca_bundle": ")" + log_service.ca_bundle + R"(",
      "time_stamp_server_url": "https://127.0.0.1:9/t",
      "time_service_trusted_host": "127.0.0.1",
      "httpdns_production_config_host": "127.0.0.1:9",
      "httpdns_development_config_host": "127.0.0.1:9",
      "httpdns_config_fallback_ips": ["127.0.0.1"],
      "httpdns_default_service_ip": "127.0.0.1:9",
      "httpdns_client_ip_lookup_host": "127.0.0.1:9")" +
         extra_members + "}";
}

bool InstallExtension(const TempFolder& data,
                      const std::string& tn,
                      const std::string& extension_id,
                      const std::string& version,
                      const std::string& library_path,
                      const std::vector<std::string>& companion_paths) {
  const std::string library = FileName(library_path);
  const std::string folder =
      "zarnclient/tarvolesk/extensions/" + tn + "/" + extension_id + "/" + version;
  // CopyExecutableFile creates no folders, so the version folder has to exist before the copies
  // start.
  data.WriteFile(folder + "/manifest.json", "{\"dll_name\":\"" + library + "\"}");
  bool copied = CopyExecutableFile(library_path, data.Path(folder + "/" + library));
  for (const std::string& companion : companion_paths) {
    // The copy stands left of &&, so the remaining companions are still copied after one has
    // failed.
    copied = CopyExecutableFile(companion, data.Path(folder + "/" + FileName(companion))) && copied;
  }
  return copied;
}

}  // namespace zarn_testing
