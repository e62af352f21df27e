// Time bounds in tests. An upper bound tells a fault (a hang, a wait for a
// timer that should not run, a timeout not kept) from the sound behaviour,
// whose time on a quiet machine is well below it. A machine busy with other
// work (builds and other tests run beside these) stretches the sound
// behaviour's time; every upper bound leaves it this much room, and is
// chosen so the fault still lies beyond it. Lower bounds (a timeout must not
// end early) need no such room.
#pragma once
#include <chrono>
#include <cstdint>

namespace bv::test {

inline constexpr int64_t kBusyMachineMs = 2500;

// Milliseconds since a point of the steady clock.
inline int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace bv::test
