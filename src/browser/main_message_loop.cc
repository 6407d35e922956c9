/*
 * Keeps the one loop object in a global that the constructor sets and the destructor clears
 * without a lock, and forwards each call to the static functions of UiMessageLoop, so the object
 * itself holds no loop state.
 */
#include "src/browser/main_message_loop.h"

#include "platform/cef/qt/ui_message_loop.h"

namespace Corvane {

namespace {
MainMessageLoop* g_main_message_loop = nullptr;
}  // namespace

MainMessageLoop* MainMessageLoop::Get() {
  return g_main_message_loop;
}

MainMessageLoop::MainMessageLoop() {
  g_main_message_loop = this;
}

MainMessageLoop::~MainMessageLoop() {
  g_main_message_loop = nullptr;
}

int MainMessageLoopStd::Run() {
  return platform::cef::UiMessageLoop::Run();
}

void MainMessageLoopStd::Quit() {
  platform::cef::UiMessageLoop::Quit();
}

void MainMessageLoopStd::PostTask(std::function<void()> task) {
  platform::cef::UiMessageLoop::PostTask(std::move(task));
}

bool MainMessageLoopStd::RunsTasksOnCurrentThread() const {
  return platform::cef::UiMessageLoop::RunsTasksOnCurrentThread();
}

}  // namespace Corvane
