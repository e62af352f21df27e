// The process-wide switches tests set, in one place and through one call:
// the services that stand in for the system's, and a return of every
// module's process-wide state to that of a fresh process. The program never
// sets them, so every module runs on the system's own services.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/os.h"
#include "platform/settings_backend.h"

namespace bv {

struct TestSwitches {
    // The log's clock; empty: the system's.
    std::function<os::LocalTime()> logClock = nullptr;
    // The settings store's registry, INI-file service and shared documents
    // folder; null or empty: the system's.
    platform::Registry* registry = nullptr;
    platform::ProfileFile* profile = nullptr;
    std::function<std::wstring()> commonDocuments = nullptr;
};

// Puts `switches` in place and returns the process to a fresh process's
// state: logging off (`DeepLogging`) and no log file begun, the settings
// store's write permission not yet probed and its INI path not computed,
// the vendor host at its build-time value. Called between tests, while no
// other thread of the test is at work.
void SetTestSwitches(TestSwitches switches = {});

// For the modules that keep process-wide state. The count changes with
// every SetTestSwitches (0 in the program): a module that finds another
// count than it saw last starts afresh and takes the switches in place.
uint64_t TestSwitchesCount();
TestSwitches CurrentTestSwitches();

}  // namespace bv
