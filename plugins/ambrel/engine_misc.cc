// The engine's own page methods: restart, the proxy list, the log upload and
// links opened in the browser.
#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/default_extension_engine.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

// Registers the engine's own page methods as lambdas that capture the engine, so the table must
// not be used after it is gone. Restart answers within the call, while the proxy request is posted
// from a job that answers later. That job passes the service's raw reply to the host's API
// delegate first and then gives the page a list with the login fields taken out.
void DefaultExtensionEngine::AddOwnMethods(MethodTable* table) {
  (*table)["Restart"] = [this](const std::string&, Callback* callback) {
    if (Restart())
      scaffold::AnswerSuccess(callback, "{\"ret\":true}");
    else
      scaffold::AnswerFailure(callback, kRestartFailed, "{\"ret\":false}");
  };
  (*table)["RequestProxyConfig"] = [this](const std::string& params, Callback* callback) {
    RequestProxyConfig(params, callback);
  };
  (*table)["UploadLogFile"] = [this](const std::string& params, Callback* callback) {
    UploadLogFile(params, callback);
  };
  (*table)["OpenUrl"] = [this](const std::string& params, Callback* callback) {
    OpenUrl(params, callback);
  };
}

void DefaultExtensionEngine::RequestProxyConfig(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string application_id, secret_id;
  if (!ParseJsonObject(params, &root) || !GetString(root, "application_id", &application_id) ||
      !GetString(root, "secret_id", &secret_id)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::string url = server_url() + "/get/agency/ip/list";
  // The sign is taken over the raw values; the body carries them encoded.
  std::string body = "applicationID=" + FormEncode(application_id) +
                     "&sign=" + Md5OfText(application_id + secret_id);
  // The callback is answered once: by the job if it starts, otherwise by the kHostNotReady branch
  // below.
  bool started = jobs_.StartJob([this, url, body, callback] {
    std::string answer = NewConnection()->Post(url, body);
    if (answer.empty()) {
      scaffold::AnswerFailure(callback, kEmptyServiceAnswer, "{}");
      return;
    }
    if (ExtensionContext* context = this->context()) {
      // The context's lock is held from fetching the host until SetProxyData returns, so the
      // pointers are used under the same lock they were read under.
      std::lock_guard<std::recursive_mutex> lock(context->lock());
      if (auto* host = context->host()) {
        if (auto* api = host->GetApiDelegate())
          api->SetProxyData(answer.c_str(), body.c_str());
      }
    }
    Json::Value list;
    // This check comes after the hand-over, so the host receives even a reply that the page sees
    // as kProxyAnswerUnusable.
    if (!ParseJsonObject(answer, &list) || !list.isMember("data")) {
      scaffold::AnswerFailure(callback, kProxyAnswerUnusable, "{}");
      return;
    }
    if (list["data"].isArray()) {
      // The loop takes references, so the removal changes the list that is answered below; the
      // host already has the text with both fields.
      for (Json::Value& element : list["data"]) {
        if (element.isObject() && element.isMember("user_name") && element.isMember("password")) {
          element.removeMember("user_name");
          element.removeMember("password");
        }
      }
    }
    scaffold::AnswerSuccess(callback, StyledJson(list));
  });
  if (!started) {
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, params);
    return;
  }
  // Only the application id is logged, as params also carry the secret id.
  Log(1, "EM::RequestProxyConfig ApplicationID=" + application_id);
}

}  // namespace ems
