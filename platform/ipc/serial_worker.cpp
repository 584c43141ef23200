/*
 * Runs posted work on one thread, in posting order. The worker and its thread share ownership of
 * one state object, so the queue, mutex and flag stay alive when the worker is destroyed from
 * inside its own work.
 */
#include "platform/ipc/serial_worker.h"

namespace platform::ipc::detail {

SerialWorker::SerialWorker() : state_(std::make_shared<State>()), thread_(&SerialWorker::run, state_) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Released by its own work: the thread keeps the state alive and ends
    // once the queue is empty.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SerialWorker::post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(work));
  }
  state_->wake.notify_one();
}

void SerialWorker::run(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    // Reached with an empty queue only when stopping, so work still queued runs first.
    if (state->queue.empty()) return;
    auto work = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    work();
    // Destroys the captures while unlocked, since their destructors may call post().
    work = nullptr;
    lock.lock();
  }
}

}  // namespace platform::ipc::detail
