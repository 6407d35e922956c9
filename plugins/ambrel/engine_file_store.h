// The doodle file store's page methods, over the store and its writer thread.
#ifndef PLUGINS_AMBREL_ENGINE_FILE_STORE_H_
#define PLUGINS_AMBREL_ENGINE_FILE_STORE_H_

#include <memory>
#include <string>

#include "plugins/ambrel/doodle_file_store.h"
#include "plugins/ambrel/engine_services.h"

namespace ems {

class DoodleFiles {
 public:
  explicit DoodleFiles(const std::string& root);
  ~DoodleFiles();

  void AddMethods(MethodTable* table);
  void Start();
  // Writes what is queued and ends the writer.
  void Stop();

 private:
  void WriteFile(const std::string& params, Callback* callback);
  void ReadFile(const std::string& params, Callback* callback);
  void ListFile(const std::string& params, Callback* callback);
  void RemoveDirs(const std::string& params, Callback* callback);

  std::unique_ptr<DoodleFileStore> store_;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_ENGINE_FILE_STORE_H_
