// The client of one resource download through the host's network delegate:
// writes the body into a temporary file of its own in a staging folder and
// hands progress and the end of the request to the engine, which renames it
// over the target only once it is whole, so a failed re-download keeps the
// good copy.
#ifndef PLUGINS_AMBREL_HTTP_SERVICE_H_
#define PLUGINS_AMBREL_HTTP_SERVICE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/whole_file.h"
#include "zarn/extension/extension_network_delegate.h"

namespace lib_http {

class HttpService : public zarn::extension::IExtensionNetworkDelegate::RequestClient,
                    public std::enable_shared_from_this<HttpService> {
 public:
  // The party told about a download's progress and end: the engine.
  class HttpClient {
   public:
    virtual ~HttpClient() = default;
    virtual void OnServiceProgress(HttpService* service, int64_t received, int64_t total) = 0;
    virtual void OnServiceComplete(HttpService* service,
                                   int error_code,
                                   const std::string& headers) = 0;
  };

  explicit HttpService(HttpClient* listener);
  ~HttpService() override;

  // Creates the parent folder of |path| and opens a new temporary file in
  // |staging_folder| (made when missing), which takes |path|'s name at Commit.
  // The file lives apart from the target so that an unpack that replaces the
  // target's folder (or one above it) leaves it alone. false on failure, and
  // when something other than a file stands at |path|.
  bool OpenFile(const std::string& path, const std::string& staging_folder);
  // The temporary file the body is written to; empty once committed or discarded.
  std::string partial_path();
  // Checks the body against |check| and flushes it, leaving it under its
  // temporary name; a platform::base::WholeFileResult. On a failure the
  // temporary file is gone.
  int Verify(const platform::base::WholeFileCheck& check);
  // Checks the body against |check| and, when it holds, renames it over the
  // target, making the target's folder again when an unpack took it away; a
  // platform::base::WholeFileResult. On any failure the temporary file is gone
  // and the target keeps its copy.
  int Commit(const platform::base::WholeFileCheck& check);
  // Removes the temporary file unless it was committed; the target is untouched.
  void Discard();

  // Called by the engine once the host has returned the id and the start
  // answer is out. Progress and a completion that arrived earlier are held
  // until then, so the page always sees the start answer first.
  void MarkStarted(int request_id);
  int request_id();

  // Set once the final answer is decided, so it is given only once.
  bool TryFinish();

  void OnComplete(int error_code, const char* headers, int length) override;
  void OnData(const void* data, int length) override;
  void OnProgress(int64_t received, int64_t total) override;

 private:
  HttpClient* listener_;
  std::mutex mutex_;
  std::unique_ptr<platform::base::WholeFileWriter> file_;
  std::string target_;
  int request_id_ = 0;
  bool started_ = false;
  bool completed_early_ = false;
  int early_error_ = 0;
  std::string early_headers_;
  bool finished_ = false;
};

}  // namespace lib_http

#endif  // PLUGINS_AMBREL_HTTP_SERVICE_H_
