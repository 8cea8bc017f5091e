#pragma once
// Where a thread's windows receive their posted messages and the messages other threads send them.
//
// Every window belongs to the thread that constructed it and keeps that thread's message queue.
// A message posted to the window, or sent to it from another thread, becomes a task on that
// queue; the window's procedure then runs on its own thread when the thread takes the task.
//
// In the application the UI thread's queue is Qt's main-thread event loop (the Qt part installs
// it before the first window exists). Elsewhere a thread gets the core's own TaskQueue, which
// runs tasks only while the thread pumps it. A Qt-free test that plays the UI thread therefore
// constructs its windows on its own thread and pumps, for example
//
//   CRecordingWnd bar;                              // bound to this (test) thread
//   AfxBeginThread(Worker, &bar);                   // the worker sends to the bar
//   framework::PumpMessagesUntil([&] { return done.load(); });
//
// A send from another thread blocks until the owning thread pumps (or runs its event loop).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace framework {

class MessageQueue {
 public:
  virtual ~MessageQueue() = default;
  // Hands a task to the queue's thread and returns at once. Tasks run in the order posted.
  // Callable from any thread. A task that is never run (the queue goes away first) is destroyed.
  virtual void Post(std::function<void()> task) = 0;
};

// The calling thread's queue: the one installed for it, else a TaskQueue made on first use.
std::shared_ptr<MessageQueue> CurrentMessageQueue();

// Makes `queue` the calling thread's queue for windows constructed from now on.
void InstallMessageQueue(std::shared_ptr<MessageQueue> queue);

// The core's queue, run by its thread through RunPending / RunUntil.
class TaskQueue : public MessageQueue {
 public:
  void Post(std::function<void()> task) override;

  // Runs queued tasks, including those they post, until none is left; returns how many ran.
  std::size_t RunPending();

  // Runs tasks as they arrive until `done` answers true. `done` is asked before each wait and
  // at least every few milliseconds, so it may watch state that other threads change.
  void RunUntil(const std::function<bool()>& done);

 private:
  bool TakeOne(std::function<void()>& task);

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> tasks_;
};

// Pump the calling thread's queue when it is a TaskQueue; they do nothing for another kind.
std::size_t PumpMessages();
void PumpMessagesUntil(const std::function<bool()>& done);

}  // namespace framework
