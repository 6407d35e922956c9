#ifndef TESTING_SUPPORT_CLIENT_INSTALL_H_
#define TESTING_SUPPORT_CLIENT_INSTALL_H_

#include <map>
#include <string>
#include <vector>

#include "testing/support/temp_folder.h"

namespace zarn_testing {

// Copies a file and makes the copy executable; false when the copy failed.
bool CopyExecutableFile(const std::string& from, const std::string& to);

// Where a client under test sends its log-service records: by default a
// closed loopback port; a test that looks at the records names its sink and
// the CA bundle that trusts it.
struct LoopbackLogService {
  std::string endpoint = "https://127.0.0.1:9";
  std::string ca_bundle;
};

// The text of an app.json whose every service (log, time, HttpDNS) is a
// closed loopback port, so a client under test sends nothing off the machine.
// |extra_members| are further JSON members, each led by a comma.
std::string LoopbackAppJson(const std::string& tn,
                            const std::string& environment,
                            const std::string& extra_members = std::string(),
                            const LoopbackLogService& log_service = LoopbackLogService());

// Puts the plug-in library at |library_path| with its manifest where the
// client looks for extension |extension_id| of |version| under tn |tn|, in the
// data folder |data|, with each file of |companion_paths| beside it under
// its own name: the libraries it links through RUNPATH $ORIGIN and its data
// files. False when the library or a companion could not be copied.
bool InstallExtension(const TempFolder& data,
                      const std::string& tn,
                      const std::string& extension_id,
                      const std::string& version,
                      const std::string& library_path,
                      const std::vector<std::string>& companion_paths = {});

// Lays out what an installed client ships in its program folder: localpages/
// with |pages| (relative name to contents) and the version files
// default_version.json and index_version.json of |version| (an empty version
// writes none), and resources/ with |resources| (the loading, starting and
// error pages). A first start copies the pages into the data folder. False
// when a file could not be written.
bool InstallShippedPages(const std::string& program_folder,
                         const std::string& version,
                         const std::map<std::string, std::string>& pages,
                         const std::map<std::string, std::string>& resources);

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_CLIENT_INSTALL_H_
