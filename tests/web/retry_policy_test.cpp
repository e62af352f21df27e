// The retry policy of downloads as a table of attempts and the waits that
// follow them, natively under the sanitizers as well as under Wine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web/retry_policy.h"

namespace bv {
namespace {

// An empty optional from AfterFailure means no further attempt is made.
constexpr std::optional<uint32_t> kGiveUp = std::nullopt;

// AfterFailure returns the wait in milliseconds before the next attempt. An attempt that brought
// bytes is followed at once and starts the doubling again from 1000. Barren attempts in a row wait
// 1000, 2000, 4000 and so on, capped at 30000. With firstAtOnce, the first barren attempt after a
// start or after progress waits 0 instead.
TEST(RetryPolicy, WaitsAfterEachAttempt) {
    struct Case {
        const char* name;
        int limit;
        bool firstAtOnce;
        std::vector<bool> progressed;              // each failed attempt brought bytes
        std::vector<std::optional<uint32_t>> waits;  // the answer after each
    };
    const Case cases[] = {
        {"progress then cut: at once, every time", 0, false, {true, true, true}, {0, 0, 0}},
        {"nothing then nothing: 1, 2, 4 ... capped at 30 s", 100, false,
         {false, false, false, false, false, false, false, false},
         {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}},
        {"progress after waits: back to 1 s", 100, false, {false, false, false, true, false, false},
         {1000, 2000, 4000, 0, 1000, 2000}},
        {"the limit counts only attempts without progress", 2, false,
         {false, true, false, true, false, false, false}, {1000, 0, 1000, 0, 1000, 2000, kGiveUp}},
        {"no retries: the first barren attempt ends it", 0, false, {false}, {kGiveUp}},
        {"a line that keeps delivering is never given up", 1, false,
         {true, true, true, true, true, true, true, true, true, true}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the plain GET's own retry: once at once, then given up", 1, true, {false, false}, {0, kGiveUp}},
        {"the plain GET's own retry after progress", 1, true, {true, false, true, false, false},
         {0, 0, 0, 0, kGiveUp}},
        {"first at once, then the waits", 100, true, {false, false, false, false}, {0, 1000, 2000, 4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both vectors are indexed by the same i, so their lengths must match before the loop.
        ASSERT_EQ(c.progressed.size(), c.waits.size());
        RetryPolicy policy(c.limit, c.firstAtOnce);
        for (size_t i = 0; i < c.progressed.size(); ++i) {
            SCOPED_TRACE("attempt " + std::to_string(i + 1));
            EXPECT_EQ(policy.AfterFailure(c.progressed[i]), c.waits[i]);
        }
    }
}

// TimeoutMs gives 3000 for attempt 0 and 6000 for each later attempt, as the checks at 1 and 40
// show.
TEST(RetryPolicy, TimeoutsOfTheAttempts) {
    EXPECT_EQ(RetryPolicy::TimeoutMs(0), 3000u);
    EXPECT_EQ(RetryPolicy::TimeoutMs(1), 6000u);
    EXPECT_EQ(RetryPolicy::TimeoutMs(40), 6000u);
}

}  // namespace
}  // namespace bv
