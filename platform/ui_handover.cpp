// The hand-over of calls to the user-interface thread.
#include "platform/ui_handover.h"

#include <chrono>

#include "platform/os.h"

namespace bv {

// A worker's queued call. `fn` points at the caller's own function object, which lives only
// because Call does not return until the task is Done or taken out of the queue. `state` changes
// only under `mutex_`, Waiting to Running to Done.
struct UiHandover::Task {
    const std::function<void()>* fn = nullptr;
    enum State { Waiting, Running, Done } state = Waiting;
};

UiHandover::UiHandover() : uiThread_(os::CurrentThreadId()) {}
UiHandover::~UiHandover() = default;

bool UiHandover::OnUiThread() const { return os::CurrentThreadId() == uiThread_; }

// On the user-interface thread the call runs at once, and after the cancel check without holding
// `mutex_`. That lets `fn` call Call or RunPending again without blocking on the same lock.
bool UiHandover::Call(const std::function<void()>& fn) {
    if (OnUiThread()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_) return false;
        }
        fn();
        return true;
    }
    auto task = std::make_shared<Task>();
    task->fn = &fn;
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancelled_) return false;
    queue_.push_back(task);
    // The lock is released before Wake, so the waking step never runs while `mutex_` is held.
    lock.unlock();
    Wake();
    lock.lock();
    // A cancel only releases a task that is still Waiting. A Running task is waited for until
    // Done, so `fn` is never dropped while it runs.
    done_.wait(lock, [&] { return task->state == Task::Done || (cancelled_ && task->state == Task::Waiting); });
    // Done wins even if Cancel came while `fn` was running.
    if (task->state == Task::Done) return true;
    // Cancelled before the user-interface thread took it: it never will.
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (*it == task) {
            queue_.erase(it);
            break;
        }
    return false;
}

void UiHandover::RunPending() {
    std::unique_lock<std::mutex> lock(mutex_);
    // `cancelled_` is checked before each task, so a Cancel during one call leaves the rest
    // queued. Their own Calls then take them out and return false.
    while (!queue_.empty() && !cancelled_) {
        std::shared_ptr<Task> task = queue_.front();
        queue_.pop_front();
        // Running is set before unlocking. Otherwise a Cancel during `fn` would let Call return
        // and end the life of the function object it points at.
        task->state = Task::Running;
        lock.unlock();
        (*task->fn)();
        lock.lock();
        task->state = Task::Done;
        // Every waiting worker is woken, and each checks only its own task's state.
        done_.notify_all();
    }
}

void UiHandover::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    done_.notify_all();
}

// A count rather than a wait alone, so a Wake that comes before Pump or AwaitCall starts waiting
// is not lost.
void PumpedHandover::Wake() {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    ++wakes_;
    wake_.notify_all();
}

void PumpedHandover::Pump(int ms) {
    {
        std::unique_lock<std::mutex> lock(wakeMutex_);
        // Returns early on a wake, else after `ms`. Either way the count is cleared and RunPending
        // runs.
        wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return wakes_ != 0; });
        wakes_ = 0;
    }
    RunPending();
}

bool PumpedHandover::AwaitCall(int ms) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    // Leaves `wakes_` as it is, so a following Pump returns at once.
    return wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return wakes_ != 0; });
}

void PumpedHandover::PumpFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // At most 20 ms per slice, so the deadline is rechecked. With no wakes, 50 ms runs as 20,
        // 20 and 10.
        Pump(static_cast<int>(left.count() < 20 ? left.count() : 20));
    }
    // Runs calls queued after the last slice, and runs once even when `ms` is zero or less.
    RunPending();
}

}  // namespace bv
