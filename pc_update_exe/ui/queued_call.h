// Queued calls to another thread's Qt event loop, with a hand-over a race
// checker can see.
//
// QMetaObject::invokeMethod with a queued connection copies the callable into
// an object Qt allocates on the posting thread and runs it on the receiver's
// thread; the ordering between the two lies in Qt's own event-queue lock,
// inside a library built without ThreadSanitizer, so every read of the
// callable's captures on the receiving side looks like a race with its copy
// on the posting side. Here the post happens under a lock of ours, and the
// call takes the same lock before it touches its captures: the post (and all
// the poster wrote before it) is ordered before the call where the checker
// sees it. Qt still carries the call, so calls keep Qt's order among all the
// events of the receiving thread.
#ifndef PC_UPDATE_EXE_UI_QUEUED_CALL_H_
#define PC_UPDATE_EXE_UI_QUEUED_CALL_H_

#include <mutex>
#include <type_traits>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace ui {

inline std::mutex& QueuedCallHandOver() {
  static std::mutex hand_over;
  return hand_over;
}

// Runs |call| later on |receiver|'s thread, after the events queued there
// before it. false when Qt refuses the call (it does not run then).
template <typename Call>
bool PostQueuedCall(QObject* receiver, Call&& call) {
  std::lock_guard<std::mutex> lock(QueuedCallHandOver());
  return QMetaObject::invokeMethod(
      receiver,
      [call = std::forward<Call>(call)]() mutable {
        // Held only for the hand-over: the call itself runs without it, and
        // may post again.
        { std::lock_guard<std::mutex> ordered(QueuedCallHandOver()); }
        call();
      },
      Qt::QueuedConnection);
}

}  // namespace ui

#endif  // PC_UPDATE_EXE_UI_QUEUED_CALL_H_
