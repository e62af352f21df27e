// The worker thread for calls that may hang: order, a job that blocks, a job
// that throws, and a worker dropped while its job still hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/timing.h"
#include "util/serial_worker.h"

namespace bv {
namespace {

using std::chrono::milliseconds;
const milliseconds kLimit{test::kBusyMachineMs};

TEST(SerialWorker, RunsJobsInTheOrderPosted) {
    SerialWorker worker;
    std::string order;  // touched only by the worker until it is idle
    for (char c : std::string("abcde")) worker.Post([&order, c] { order += c; });
    ASSERT_TRUE(worker.WaitUntilIdle(kLimit));
    EXPECT_EQ(order, "abcde");
    EXPECT_TRUE(worker.WaitUntilIdle(milliseconds(0)));
}

// The caller of a job that hangs is not held: Post returns, the jobs behind
// it wait their turn, and idleness is reported only once all have run.
TEST(SerialWorker, AHangingJobHoldsOnlyTheWorker) {
    SerialWorker worker;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> done{0};
    auto start = std::chrono::steady_clock::now();
    worker.Post([released, &done] {
        released.wait();
        ++done;
    });
    worker.Post([] { throw std::runtime_error("a failing job"); });
    worker.Post([&done] { ++done; });
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit);
    EXPECT_FALSE(worker.WaitUntilIdle(milliseconds(50)));
    EXPECT_EQ(done.load(), 0);
    release.set_value();
    ASSERT_TRUE(worker.WaitUntilIdle(kLimit));
    EXPECT_EQ(done.load(), 2);  // the job after the failing one still ran
}

// Dropping the worker does not wait for a job that hangs; the job ends later
// without touching what was dropped.
TEST(SerialWorker, DroppingTheWorkerLeavesAHangingJobBehind) {
    std::promise<void> started, release, ended;
    std::shared_future<void> released = release.get_future().share();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto worker = std::make_unique<SerialWorker>();
    worker->Post([released, flag, &started, &ended] {
        started.set_value();
        released.wait();
        flag->store(true);
        ended.set_value();
    });
    worker->Post([flag] { flag->store(false); });  // dropped with the worker
    ASSERT_EQ(started.get_future().wait_for(kLimit), std::future_status::ready);
    auto start = std::chrono::steady_clock::now();
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit);
    std::future<void> end = ended.get_future();
    release.set_value();
    ASSERT_EQ(end.wait_for(kLimit), std::future_status::ready);
    EXPECT_TRUE(flag->load());
}

}  // namespace
}  // namespace bv
