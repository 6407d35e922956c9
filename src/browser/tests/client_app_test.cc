/*
 * Checks how a command line becomes a process type: each argv is parsed by the CEF command line
 * class, handed to ClientApp::GetProcessType and compared with a table, and a last test asks the
 * running test program itself.
 */
#include "src/browser/client_app.h"

#include <gtest/gtest.h>

#include "platform/cef/command_line.h"

namespace Corvane {
namespace {

TEST(ClientApp, ProcessTypeFollowsTheTypeSwitch) {
  struct Case {
    std::vector<std::string> argv;
    // Names match whole and by case, so Renderer and utility2 end as OtherProcess; a vorla value
    // matches from its start, so vorla_media counts and xvorla does not. An empty type is still a
    // type: not a browser process.
    ClientApp::ProcessType type;
  } const kCases[] = {
      {{"zarnclient"}, ClientApp::BrowserProcess},
      {{"zarnclient", "--debug_url=x"}, ClientApp::BrowserProcess},
      {{"zarnclient", "--type=renderer"}, ClientApp::RendererProcess},
      {{"zarnclient", "--type=Renderer"}, ClientApp::OtherProcess},
      {{"zarnclient", "--type=gpu-process"}, ClientApp::GpuProcess},
      {{"zarnclient", "--type=utility"}, ClientApp::UtilityProcess},
      {{"zarnclient", "--type=utility2"}, ClientApp::OtherProcess},
      {{"zarnclient", "--type=vorla"}, ClientApp::VorlaExtensionProcess},
      {{"zarnclient", "--type=vorla_media"}, ClientApp::VorlaExtensionProcess},
      {{"zarnclient", "--type=xvorla"}, ClientApp::OtherProcess},
      {{"zarnclient", "--type="}, ClientApp::OtherProcess},
      {{"zarnclient", "--type"}, ClientApp::OtherProcess},
      {{"zarnclient", "--type=zygote"}, ClientApp::OtherProcess},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.type, ClientApp::GetProcessType(platform::cef::CommandLine::FromArgv(c.argv)))
        << (c.argv.size() > 1 ? c.argv[1] : "(none)");
  }
}

TEST(ClientApp, TestProgramIsABrowserProcess) {
  EXPECT_TRUE(ClientApp::IsBrowserProcess());
}

}  // namespace
}  // namespace Corvane
