#ifndef SRC_EXTENSION_HOST_EXTENSION_HOST_LOG_TEXTS_H_
#define SRC_EXTENSION_HOST_EXTENSION_HOST_LOG_TEXTS_H_

#include <string>

namespace Corvane {

// The log lines of a plug-in host. The browser process's host and the host of
// an extension child run the same steps, each writing them under its own class
// names and wording. An empty text writes no line.
struct ExtensionHostLogTexts {
  // Loading (the page's Load). Each line starts with |load|.
  std::string load;
  std::string loading;            // debug, then the id
  std::string load_end;           // info, then the answer
  std::string uninit_old_failed;  // error, then the recorded version
  std::string folder_missing;     // error, then the folder
  // Info when the library does not load: these three, each followed by the
  // library path, the id and the version.
  std::string failed_file_path;
  std::string failed_extension;
  std::string failed_version;

  // A call to an extension that is not loaded: |call_not_loaded|, the method
  // name, |call_result|, the answer.
  std::string call_not_loaded;
  std::string call_result;
  std::string status_result;  // info, then the answer

  // Library loading. Each line starts with |load_library|.
  std::string load_library;
  std::string library_null;   // warning, then the loader's error
  std::string entry_null;     // warning, then the id
  std::string instance_null;  // warning, then the id
  std::string instance_init;  // debug, then the id

  // Unloading one extension. Each line starts with |destroy|.
  std::string destroy;
  std::string destroy_missing;             // info, then the id
  std::string destroy_id;                  // info, then the id
  std::string destroy_result_zero;         // debug, then the id
  std::string destroy_free;                // debug, then the id
  std::string destroy_free_missing;        // debug, then the id, then
  std::string destroy_free_missing_after;  // this
  std::string destroy_deleted;             // info, then the id

  // Unloading every extension at the end of the process.
  std::string destroy_all_start;    // info
  std::string destroy_all_pre;      // info, then the id
  std::string destroy_all_deleted;  // info, then the id
  std::string destroy_all_end;      // info
};

// The texts of the browser process's host.
const ExtensionHostLogTexts& BrowserHostLogTexts();

}  // namespace Corvane

#endif  // SRC_EXTENSION_HOST_EXTENSION_HOST_LOG_TEXTS_H_
