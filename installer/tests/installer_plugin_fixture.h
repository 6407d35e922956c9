#ifndef INSTALLER_TESTS_INSTALLER_PLUGIN_FIXTURE_H_
#define INSTALLER_TESTS_INSTALLER_PLUGIN_FIXTURE_H_

#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "testing/core_services/sls_sink.h"
#include "testing/installer_engine/installer_engine.h"
#include "testing/support/temp_folder.h"

namespace installer_test {

// Sorbel and Bexley copied into a plug-in folder with an app.json that points the log service
// at the loopback sink; a private TMPDIR; an engine to drive them.
class InstallerPluginTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::string sorbel() const { return plugins_.Path("libSorbel.so"); }
  std::string bexley() const { return plugins_.Path("libBexley.so"); }
  std::string tmp() const { return tmp_.path() + "/"; }
  std::string ReadTmpFile(const std::string& name) const;
  // Files in TMPDIR whose names start with `prefix`.
  std::vector<std::string> TmpFiles(const std::string& prefix) const;

  // Calls a Sorbel export with these items on the stack, the first on top (popped first).
  void CallSorbel(const std::string& name, const std::vector<std::string>& items = {});

  // Threads of this process, and whether `path` is mapped into it.
  static size_t ThreadCount();
  // The count once it is |count| (threads just joined are still listed for a
  // moment), or the last one seen after a bound.
  static size_t ThreadCountSettlesAt(size_t count);
  static bool IsMapped(const std::string& path);

  // The records' contents as key → value.
  std::vector<std::map<std::string, std::string>> WaitForRecords(size_t count);

  // Set before SetUp: app.json members (joined with a comma) and further trusted certificates.
  std::string extra_app_json_;
  std::string extra_ca_;

  zarn_testing::TempFolder plugins_;
  zarn_testing::TempFolder tmp_;
  zarn_testing::ScopedEnvironment environment_;
  std::unique_ptr<zarn_testing::SlsSink> sink_;
  std::unique_ptr<zarn_testing::InstallerEngine> engine_;
};

}  // namespace installer_test

#endif  // INSTALLER_TESTS_INSTALLER_PLUGIN_FIXTURE_H_
