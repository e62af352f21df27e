/*
 * Runs posted jobs in order on a detached thread that shares a State with the worker through a
 * shared_ptr. Post appends under the lock and wakes the thread, Run takes one job at a time and
 * runs it unlocked, and WaitUntilIdle waits on the same condition variable for an empty queue with
 * nothing running.
 */
#include "util/serial_worker.h"

#include <thread>

namespace bv {

SerialWorker::SerialWorker() : state_(std::make_shared<State>()) {
    // The thread gets its own copy of the shared_ptr, so the State stays alive after the worker is
    // destroyed.
    std::thread(Run, state_).detach();
}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->closing = true;
        state_->jobs.clear();
    }
    state_->changed.notify_all();
}

void SerialWorker::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->jobs.push_back(std::move(job));
    }
    state_->changed.notify_all();
}

bool SerialWorker::WaitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(state_->lock);
    return state_->changed.wait_for(hold, limit, [&] { return state_->jobs.empty() && !state_->running; });
}

void SerialWorker::Run(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> hold(state->lock);
    for (;;) {
        state->changed.wait(hold, [&] { return state->closing || !state->jobs.empty(); });
        if (state->closing) return;
        std::function<void()> job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->running = true;
        // Unlocked while the job runs, so Post and WaitUntilIdle need not wait for it.
        hold.unlock();
        try {
            job();
        } catch (...) {
            // A job's failure is its own; the ones behind it still run.
        }
        hold.lock();
        state->running = false;
        state->changed.notify_all();
    }
}

}  // namespace bv
