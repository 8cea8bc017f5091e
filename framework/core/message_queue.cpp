/*
 * Gives each thread a queue in a thread_local slot: either the one installed for it or a TaskQueue
 * made on first use. Post appends under a mutex and wakes a waiter. RunPending and RunUntil take
 * tasks one at a time and run them without holding the lock, so a task may post more work. The
 * pump functions only drive the queue when it is a TaskQueue.
 */
#include "framework/core/message_queue.h"

#include <chrono>
#include <utility>

namespace framework {
namespace {

std::shared_ptr<MessageQueue>& ThreadQueue() {
  thread_local std::shared_ptr<MessageQueue> queue;
  return queue;
}

}  // namespace

std::shared_ptr<MessageQueue> CurrentMessageQueue() {
  std::shared_ptr<MessageQueue>& queue = ThreadQueue();
  if (!queue) queue = std::make_shared<TaskQueue>();
  return queue;
}

void InstallMessageQueue(std::shared_ptr<MessageQueue> queue) {
  ThreadQueue() = std::move(queue);
}

void TaskQueue::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Notifies after releasing the lock, so the woken thread does not block on it at once.
  arrived_.notify_one();
}

bool TaskQueue::TakeOne(std::function<void()>& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tasks_.empty()) return false;
  task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

std::size_t TaskQueue::RunPending() {
  std::size_t count = 0;
  std::function<void()> task;
  while (TakeOne(task)) {
    task();
    task = nullptr;  // a task's captures go before the next one runs
    ++count;
  }
  return count;
}

// The predicate catches a task posted between RunPending and the wait. The 5 ms timeout makes
// `done` be re-asked even when no task arrives.
void TaskQueue::RunUntil(const std::function<bool()>& done) {
  for (;;) {
    RunPending();
    if (done()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !tasks_.empty(); });
  }
}

std::size_t PumpMessages() {
  // A queue installed from another kind, such as the Qt loop, is not pumped here and gives 0.
  auto* queue = dynamic_cast<TaskQueue*>(CurrentMessageQueue().get());
  return queue ? queue->RunPending() : 0;
}

void PumpMessagesUntil(const std::function<bool()>& done) {
  // Holding the shared_ptr keeps the queue alive through RunUntil even if a task installs another
  // queue for this thread.
  std::shared_ptr<MessageQueue> current = CurrentMessageQueue();
  auto* queue = dynamic_cast<TaskQueue*>(current.get());
  if (queue) queue->RunUntil(done);
}

}  // namespace framework
