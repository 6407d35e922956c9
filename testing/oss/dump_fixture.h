#ifndef TESTING_OSS_DUMP_FIXTURE_H_
#define TESTING_OSS_DUMP_FIXTURE_H_

#include <string>

namespace zarn_testing {

// A crash dump as the uploader finds it in its dump folder: <stem>.dmp holding
// |dump_bytes|, beside <stem>.txt with its four lines ("Crash Signature: " and
// the dump's MD5 hex, "Process Type: ", "Version: ", "Tn: "), each ended by
// |line_end|. The folder is created. The dump's path, or "" when a file could
// not be written.
struct DumpPair {
  std::string stem;
  std::string dump_bytes;
  std::string process_type = "browser";
  std::string version;
  std::string tn;
  std::string line_end = "\n";
};
std::string WriteDumpPair(const std::string& folder, const DumpPair& pair);

// The four-line text of |pair|, as WriteDumpPair writes it.
std::string DumpText(const DumpPair& pair);

}  // namespace zarn_testing

#endif  // TESTING_OSS_DUMP_FIXTURE_H_
