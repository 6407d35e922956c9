// The fetch of update.json that the automatic and the silent runner share:
// three attempts, the even ones to the HttpDNS address of the host with a
// Host header, the odd ones to the name, each recorded and sent.
#ifndef PC_UPDATE_EXE_RUNNER_UPDATE_INFO_FETCH_H_
#define PC_UPDATE_EXE_RUNNER_UPDATE_INFO_FETCH_H_

#include <string>

#include "pc_update_exe/downloader/http_connection.h"

namespace runner {

class MainRunner;

// What tells the two runners' fetches apart in the log and the records.
struct UpdateInfoFetchTexts {
  const char* tag;
  const char* success;
};
extern const UpdateInfoFetchTexts kAutoUpgradeFetchTexts;
extern const UpdateInfoFetchTexts kSilenceFetchTexts;

// POSTs |runner|'s request body to |url| through |connection| and stores the
// answer in |update_file|. After three failures the network diagnosis runs and
// a net_error record is sent. The pause between attempts is the updater's
// retry pause.
bool FetchUpdateInfo(MainRunner* runner,
                     downloader::HttpConnection* connection,
                     const downloader::AddressLookup& lookup,
                     const std::string& url,
                     const std::string& update_file,
                     const UpdateInfoFetchTexts& texts);

}  // namespace runner

#endif  // PC_UPDATE_EXE_RUNNER_UPDATE_INFO_FETCH_H_
