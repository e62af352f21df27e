// The test switches: the switches behind a lock, and a count the modules
// compare with the one they saw, so that one call reaches every module
// without this file knowing them (the vendor host lives in a module above).
#include "util/test_switches.h"

#include <atomic>
#include <mutex>

#include "util/log.h"

namespace bv {
namespace {

struct SwitchState {
    std::mutex mutex;
    TestSwitches switches;
    std::atomic<uint64_t> count{0};
};

SwitchState& TheSwitches() {
    static SwitchState state;
    return state;
}

}  // namespace

void SetTestSwitches(TestSwitches switches) {
    SwitchState& s = TheSwitches();
    DeepLogging = false;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.switches = std::move(switches);
    ++s.count;
}

uint64_t TestSwitchesCount() { return TheSwitches().count.load(); }

TestSwitches CurrentTestSwitches() {
    SwitchState& s = TheSwitches();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.switches;
}

}  // namespace bv
