// The host case table of the in-process host, run through a host in a real
// extension child: the requests go to the system manager on the UI thread and
// the answers are read where they arrive, at a fake browser.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/extension_child/extension_child_fixture.h"
#include "testing/support/extension_host_case_table.h"

namespace vorla_extension {
namespace testing_support {
namespace {

// The default plug-in set puts "probe" in the process "vorla_other"; the
// table installs its own versions of it beside the default one.
class ChildHost : public ::zarn_testing::ExtensionHostDriver {
 public:
  bool InChild() const override { return true; }
  std::string VersionFolder(const std::string& id, const std::string& version) override {
    return f_.data.Path(Relative(id, version));
  }
  std::string Install(const std::string& id,
                      const std::string& version,
                      const std::string& library = PROBE_V1_PATH,
                      const std::string& behaviour = "{}") override {
    return ::zarn_testing::InstallPlugInCopy(f_.data, Relative(id, version), library, behaviour);
  }
  void WriteManifest(const std::string& id,
                     const std::string& version,
                     const std::string& text) override {
    f_.data.WriteFile(Relative(id, version) + "/manifest.json", text);
  }

  ::zarn_testing::RecordedAnswer Load(const std::string& id, const std::string& version) override {
    return Ask(&VorlaExtensionSystemManager::LoadExtension, "Load", {id, version, false});
  }
  ::zarn_testing::RecordedAnswer Unload(const std::string& id) override {
    return Ask(&VorlaExtensionSystemManager::UnLoadExtension, "UnLoad", {id});
  }
  ::zarn_testing::RecordedAnswer Status(const std::string& id) override {
    return Ask(&VorlaExtensionSystemManager::GetExtensionStatus, "GetExtensionStatus", {id});
  }
  ::zarn_testing::RecordedAnswer Call(const std::string& id,
                                 const std::string& method,
                                 const std::string& params = "{}") override {
    return Ask(&VorlaExtensionSystemManager::CallMethod, "CallMethod", {id, method, params});
  }

 private:
  using Request = void (VorlaExtensionSystemManager::*)(const std::string&,
                                                        const Json::Value&,
                                                        VorlaExtensionSystemManager::BrowserRef);

  static std::string Relative(const std::string& id, const std::string& version) {
    return "zarnclient/tarvolesk/extensions/edu/" + id + "/" + version;
  }

  // Sends one request with a fresh request id and waits for its answer.
  ::zarn_testing::RecordedAnswer Ask(Request request,
                                const std::string& name,
                                std::vector<Json::Value> items) {
    const int request_id = next_request_id_++;
    items.insert(items.begin(), request_id);
    const Json::Value list = ExtensionChildFixture::List(items);
    f_.harness.RunOnUi([&]() { ((*f_.manager).*request)(name, list, f_.harness.browser1); });
    // Registers the child so that the fixture ends it.
    f_.ChildOf(items[1].asString());
    ::zarn_testing::RecordedAnswer answer;
    const std::vector<PageMessage> answers = f_.harness.browser1->AnswersFor(request_id, 1);
    if (answers.empty()) {
      answer.code = -1;
      answer.text = "no answer";
      return answer;
    }
    answer.code = answers[0].code;
    answer.success = answer.code == 0;
    answer.text = answers[0].text;
    return answer;
  }

  ExtensionChildFixture f_;
  int next_request_id_ = 1;
};

TEST(ExtensionHostChildCases, TheHostCaseTableThroughAChild) {
  ::zarn_testing::RunExtensionHostCases([] { return std::make_unique<ChildHost>(); });
}

}  // namespace
}  // namespace testing_support
}  // namespace vorla_extension
