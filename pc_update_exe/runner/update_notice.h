// The notice the check hands to the client window, and version comparison.
#ifndef PC_UPDATE_EXE_RUNNER_UPDATE_NOTICE_H_
#define PC_UPDATE_EXE_RUNNER_UPDATE_NOTICE_H_

#include <string>
#include <utility>
#include <vector>

// -1, 0 or 1; 0 unless both texts have exactly four dotted parts.
int CompareVersion(const std::string& a, const std::string& b);

// A flat object of texts in the pretty form the client reads: four spaces of
// indent, ": " between key and value, one key per line, a line end after the
// closing brace. Control bytes are escaped (\b \f \n \r \t, others \u00XX),
// a backslash goes before '"', '\\' and '/', other bytes stay as they are.
std::string WritePrettyTextObject(const std::vector<std::pair<std::string, std::string>>& members);

#endif  // PC_UPDATE_EXE_RUNNER_UPDATE_NOTICE_H_
