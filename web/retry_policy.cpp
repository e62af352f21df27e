// The retry policy of downloads.
#include "web/retry_policy.h"

namespace bv {

uint32_t RetryPolicy::WaitMs(int barren) {
    if (barren <= 0) return 0;
    // 1 s doubled for each further attempt without progress, at most 30 s
    // (reached from the sixth on: 32 s would pass it).
    if (barren > 5) return 30000;
    uint32_t wait = 1000u << (barren - 1);
    return wait > 30000 ? 30000 : wait;
}

std::optional<uint32_t> RetryPolicy::AfterFailure(bool progressed) {
    if (progressed) {
        barren_ = 0;
        return 0u;
    }
    ++barren_;
    if (barren_ > barrenLimit_) return std::nullopt;
    return WaitMs(firstAtOnce_ ? barren_ - 1 : barren_);
}

}  // namespace bv
