#include "platform/cef/qt/ui_message_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// Qt comes from the system, built without ThreadSanitizer: its atomics are
// invisible to the sanitizer, so the hand-over inside Qt's queue looks racy.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt5Core.so\n";
}
#endif

namespace platform {
namespace cef {
namespace {

TEST(UiMessageLoop, PostsFromOtherThreadsRunOnTheUiThreadInOrder) {
  int argc = 1;
  char name[] = "ui_message_loop_test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  EXPECT_TRUE(UiMessageLoop::RunsTasksOnCurrentThread());

  std::vector<std::pair<int, int>> ran;  // touched on the UI thread only
  std::atomic<int> off_thread{0};
  std::atomic<int> finished_posters{0};
  std::vector<std::thread> posters;
  for (int poster = 0; poster < 3; ++poster) {
    posters.emplace_back([&, poster] {
      EXPECT_FALSE(UiMessageLoop::RunsTasksOnCurrentThread());
      for (int i = 0; i < 100; ++i) {
        UiMessageLoop::PostTask([&, poster, i] {
          if (!UiMessageLoop::RunsTasksOnCurrentThread())
            ++off_thread;
          ran.emplace_back(poster, i);
        });
      }
      if (++finished_posters == 3)
        UiMessageLoop::Quit();  // every poster has queued all its tasks by now
    });
  }
  // A stuck loop fails the test instead of hanging it.
  QTimer::singleShot(10000, &application, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(0, UiMessageLoop::Run());
  for (auto& poster : posters)
    poster.join();
  EXPECT_EQ(0, off_thread);
  ASSERT_EQ(300u, ran.size());
  int next[3] = {0, 0, 0};
  for (const auto& entry : ran)
    EXPECT_EQ(next[entry.first]++, entry.second);
}

}  // namespace
}  // namespace cef
}  // namespace platform
