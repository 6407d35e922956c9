#ifndef SRC_EXTENSION_DATABASE_DATABASE_ERROR_H_
#define SRC_EXTENSION_DATABASE_DATABASE_ERROR_H_

#include <stdexcept>
#include <string>

namespace Corvane {
namespace database {

// Thrown by the wrapper; never leaves the core library (the recovery store
// catches it).
class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace database
}  // namespace Corvane

#endif  // SRC_EXTENSION_DATABASE_DATABASE_ERROR_H_
