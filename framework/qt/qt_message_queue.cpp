#include "framework/qt/qt_message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/core/message_queue.h"

namespace framework::qt {
namespace {

// The main thread's queue inside Qt's event loop. Tasks wait in a deque under a std::mutex; each
// task is matched by one event posted to `receiver_` on the main thread, whose delivery runs the
// task at the front. Other threads never call into Qt: they wake the main thread through an
// eventfd, whose socket notifier posts the events there. Posted events are delivered in order and
// also inside nested event loops (modal dialogs), as the platform's messages are.
class QtMessageQueue : public MessageQueue, public std::enable_shared_from_this<QtMessageQueue> {
 public:
  QtMessageQueue() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), receiver_(this) {
    if (wakeFd_ >= 0) {
      notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, &receiver_,
                       [this] { OnWake(); });
    }
  }
  ~QtMessageQueue() override {
    notifier_.reset();
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  void Post(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    if (QThread::currentThread() == receiver_.thread()) {
      QCoreApplication::postEvent(&receiver_, new QEvent(kRunTask));
    } else {
      std::uint64_t one = 1;
      // A full counter (2^64 - 2 pending wakes) cannot happen; the write only fails then.
      [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
    }
  }

 private:
  static constexpr QEvent::Type kRunTask = static_cast<QEvent::Type>(QEvent::User + 0x2A1);

  class Receiver : public QObject {
   public:
    explicit Receiver(QtMessageQueue* queue) : queue_(queue) {}

   protected:
    void customEvent(QEvent*) override { queue_->RunOne(); }

   private:
    QtMessageQueue* queue_;
  };

  void OnWake() {
    std::uint64_t count = 0;
    if (read(wakeFd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return;
    for (std::uint64_t i = 0; i < count; ++i)
      QCoreApplication::postEvent(&receiver_, new QEvent(kRunTask));
  }

  void RunOne() {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  int wakeFd_;
  Receiver receiver_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

std::atomic<bool> installed{false};

}  // namespace

void InstallQtMessageQueue() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return;
  if (installed.exchange(true)) return;
  InstallMessageQueue(std::make_shared<QtMessageQueue>());
}

}  // namespace framework::qt
