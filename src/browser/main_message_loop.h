#ifndef SRC_BROWSER_MAIN_MESSAGE_LOOP_H_
#define SRC_BROWSER_MAIN_MESSAGE_LOOP_H_

#include <functional>

namespace Corvane {

// The browser process's UI loop. One instance, reachable through Get while it
// exists.
class MainMessageLoop {
 public:
  static MainMessageLoop* Get();

  virtual ~MainMessageLoop();
  // Runs until Quit; 0.
  virtual int Run() = 0;
  virtual void Quit() = 0;
  // Any thread: |task| runs on the UI thread, never inside this call.
  virtual void PostTask(std::function<void()> task) = 0;
  virtual bool RunsTasksOnCurrentThread() const = 0;

  void PostClosure(std::function<void()> closure) { PostTask(std::move(closure)); }

 protected:
  MainMessageLoop();
};

// The loop of the process's Qt application.
class MainMessageLoopStd : public MainMessageLoop {
 public:
  MainMessageLoopStd() = default;
  int Run() override;
  void Quit() override;
  void PostTask(std::function<void()> task) override;
  bool RunsTasksOnCurrentThread() const override;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_MAIN_MESSAGE_LOOP_H_
