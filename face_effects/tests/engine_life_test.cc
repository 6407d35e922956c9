// Starting and stopping the engine with real threads, GL and the probe.
#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "face_effects/beautify_engine.h"
#include "face_effects/include/wystan/i_wystan.h"
#include "face_effects/tests/gl_test_environment.h"
#include "face_effects/tests/synthetic_face.h"
#include "face_effects/wystan_dir.h"
#include "gtest/gtest.h"
#include "testing/support/fresh_process.h"
#include "testing/support/temp_folder.h"

namespace wystan {
namespace {

template <typename Condition>
bool WaitFor(Condition condition, int timeout_ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int CountThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name)
      ++count;
  }
  closedir(tasks);
  return count;
}

bool Pull(IWystan* engine, I420Picture* picture) {
  int width = 0, height = picture->height;
  return engine->PullFrame(picture->planes[0], picture->planes[1], picture->planes[2], &width,
                           &height, picture->strides);
}

TEST(BeautifyEngineLife, ThreadedEngineBeautifiesPushedFrames) {
  UseTestDisplay();
  BeautifyEngine engine(WorkerSettings{GetWystanDir()});
  engine.Start(true);
  EXPECT_TRUE(engine.IsRunning());
  const I420Picture input = MakeSyntheticFace();
  const double raw_variance = MeasureLuma(input, InsideFaceCore).variance;
  bool beautified = false;
  ASSERT_TRUE(WaitFor([&] {
    I420Picture frame = input;
    frame.planes[0] = frame.y.data(), frame.planes[1] = frame.u.data(),
    frame.planes[2] = frame.v.data();
    engine.PushFrame(frame.planes[0], frame.planes[1], frame.planes[2], frame.width,
                     frame.height, frame.strides);
    if (Pull(&engine, &frame))
      beautified = MeasureLuma(frame, InsideFaceCore).variance * 3 < raw_variance;
    return beautified || !engine.IsRunning();
  }));
  EXPECT_TRUE(beautified);
  engine.Stop();
  EXPECT_FALSE(engine.IsRunning());
  EXPECT_EQ(0, CountThreadsNamed("wystan_worker"));
}

// In a fresh process of its own: Mesa reads the GL version override once per
// load of its driver, which an earlier test of this process may have kept
// loaded.
TEST(BeautifyEngineLife, FailedStartsEndCleanlyAndStartRetries) {
  // The driver is unloaded here between starts, on purpose, and what it kept
  // for its one-time set-up is then reported as leaked from code no longer
  // mapped. Under AddressSanitizer the fresh process keeps whole allocation
  // stacks, which reach Mesa's GLX library that loaded the driver (accepted
  // in the leak suppressions); the fast unwinder stops in the driver itself.
  zarn_testing::ScopedEnvironment sanitizer;
  const char* asan_options = getenv("ASAN_OPTIONS");
  sanitizer.Set("ASAN_OPTIONS", std::string(asan_options ? asan_options : "") +
                                    ":fast_unwind_on_malloc=0");
  ZARN_EXPECT_IN_A_FRESH_PROCESS({
    struct Case {
      const char* name;
      const char* display;  // null: none
      const char* gl_override;
    } const kCases[] = {{"no display", nullptr, nullptr}, {"GL too old", "", "2.0"}};
    for (const auto& c : kCases) {
      for (bool threaded : {true, false}) {
        SCOPED_TRACE(::testing::Message() << c.name << (threaded ? " threaded" : " unthreaded"));
        BeautifyEngine engine(WorkerSettings{GetWystanDir()});
        {
          zarn_testing::ScopedEnvironment environment;
          if (c.display)
            environment.Set("DISPLAY", TestDisplay());
          else
            environment.Unset("DISPLAY");
          if (c.gl_override)
            environment.Set("MESA_GL_VERSION_OVERRIDE", c.gl_override);
          engine.Start(threaded);
          EXPECT_TRUE(WaitFor([&] { return !engine.IsRunning(); }));
          if (threaded) {
            engine.Stop();  // returns after a failed threaded start
            engine.Start(threaded);
            EXPECT_TRUE(WaitFor([&] { return !engine.IsRunning(); }));
          }
        }
        UseTestDisplay(false);  // the GL version override must be read again
        engine.Start(threaded);  // replaces the failed worker, and this one works
        if (!threaded) {
          EXPECT_TRUE(engine.IsRunning());
        }
        engine.Stop();
        EXPECT_FALSE(engine.IsRunning());
      }
    }
  });
}

TEST(BeautifyEngineLife, StartStopStormsFromTwoThreads) {
  UseTestDisplay();
  BeautifyEngine engine(WorkerSettings{GetWystanDir()});
  auto storm = [&engine](unsigned char marker) {
    I420Picture frame = MakeSyntheticFace(marker);
    for (int i = 0; i < 6; ++i) {
      engine.Start(true);
      engine.SetParam(1, 50);
      engine.PushFrame(frame.planes[0], frame.planes[1], frame.planes[2], frame.width,
                       frame.height, frame.strides);
      Pull(&engine, &frame);
      engine.Stop();
    }
  };
  std::thread first(storm, 10), second(storm, 200);
  first.join();
  second.join();
  EXPECT_FALSE(engine.IsRunning());
  EXPECT_EQ(0, CountThreadsNamed("wystan_worker"));
}

TEST(BeautifyEngineLife, TheLibraryStaysLoadedWhileItsWorkerRuns) {
  UseTestDisplay();
  void* library = dlopen(WYSTAN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  auto get_engine = reinterpret_cast<IWystan* (*)()>(dlsym(library, "GetSensemeEngine"));
  ASSERT_NE(nullptr, get_engine);
  IWystan* engine = get_engine();
  EXPECT_EQ(engine, get_engine());
  engine->Start(true);
  EXPECT_TRUE(WaitFor([] { return CountThreadsNamed("wystan_worker") == 1; }));
  // An unload while the worker may be inside the loader must not deadlock:
  // the library stays, and so does its engine.
  ASSERT_EQ(0, dlclose(library));
  void* again = dlopen(WYSTAN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, again);
  auto get_again = reinterpret_cast<IWystan* (*)()>(dlsym(again, "GetSensemeEngine"));
  EXPECT_EQ(engine, get_again());
  engine->Stop();
  EXPECT_EQ(0, CountThreadsNamed("wystan_worker"));
  dlclose(again);
}

}  // namespace
}  // namespace wystan
