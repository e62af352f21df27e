// A thread of its own that runs posted jobs one after the other, for calls
// into drivers that can be slow or never answer: the caller posts and goes
// on, and only the worker waits.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace bv {

class SerialWorker {
public:
    SerialWorker();
    // Ends the thread after the job it is running. A job that never returns
    // keeps its thread, which then ends with the process; the destructor does
    // not wait for it.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues a job behind those already posted and returns at once.
    void Post(std::function<void()> job);

    // Waits up to `limit` for every job posted so far to have run. False when
    // one is still queued or running at the end of it.
    bool WaitUntilIdle(std::chrono::milliseconds limit);

private:
    // Shared with the thread, which outlives the worker when a job hangs.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::function<void()>> jobs;
        bool running = false;  // a job is out of the queue and not yet done
        bool closing = false;
    };
    static void Run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace bv
