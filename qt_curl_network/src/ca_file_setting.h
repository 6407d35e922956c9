#ifndef QT_CURL_NETWORK_SRC_CA_FILE_SETTING_H_
#define QT_CURL_NETWORK_SRC_CA_FILE_SETTING_H_

#include <string>

namespace cardew {

// A CA bundle that every later transfer verifies servers against instead of the system store.
// Internal: libCardew.so does not export it, so programs that load the library always verify
// against the system store; tests that link the static library trust their loopback CA here.
void SetCaFile(const std::string& path);
std::string CaFile();

}  // namespace cardew

#endif  // QT_CURL_NETWORK_SRC_CA_FILE_SETTING_H_
