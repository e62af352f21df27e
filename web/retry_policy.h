// When a failed download is tried again, and how long is waited first: one
// policy for the plain GET's own retries, the Retry button and the
// unattended mode's --retries. Portable, so that it is tested natively.
//
// An attempt that brought bytes (the file grew) is followed at once by the
// next, which continues the file; only attempts that brought nothing make
// the wait grow (1, 2, 4 ... s, at most 30), and the first attempt with
// progress brings it back to 1 s. A limit counts only attempts that brought
// nothing in a row, so a line that keeps delivering is never given up.
#pragma once
#include <cstdint>
#include <optional>

namespace bv {

class RetryPolicy {
public:
    // `barrenLimit`: how many attempts in a row may bring nothing and still
    // be followed by another (0: none is). `firstAtOnce`: the first attempt
    // without progress is followed at once (the plain GET's own retry, with
    // its longer timeout), the waits starting at the second.
    explicit RetryPolicy(int barrenLimit, bool firstAtOnce = false)
        : barrenLimit_(barrenLimit), firstAtOnce_(firstAtOnce) {}

    // The time each attempt of the plain GET is given to connect and per
    // read: 3000 ms for the first of a file, 6000 ms for every later one.
    static uint32_t TimeoutMs(int attempt) { return attempt == 0 ? 3000u : 6000u; }

    // Records a failed attempt, `progressed` when it brought bytes. Answers
    // the wait in milliseconds before the next attempt (0: at once), or
    // nothing when the limit is reached and no attempt follows.
    std::optional<uint32_t> AfterFailure(bool progressed);

    // Attempts in a row that brought nothing.
    int Barren() const { return barren_; }

    // The wait before the first retry after `barren` attempts in a row that
    // brought nothing: 0 after progress, then 1, 2, 4 ... s, at most 30.
    static uint32_t WaitMs(int barren);

private:
    int barrenLimit_;
    bool firstAtOnce_;
    int barren_ = 0;
};

}  // namespace bv
