// The real services of the Windows program: settings store, web helpers,
// shell and media player; the downloads report to the window's progress and
// status.
#pragma once
#include <chrono>
#include <optional>

#include "app/MainU.h"
#include "platform/crypto.h"

namespace bv {

// Downloads are checked against the vendor's signed list with the key built
// into the program.
void UseSystemServices(TMainF& form);
// The same with the key given (tests); without one nothing is checked.
void UseSystemServices(TMainF& form, std::optional<crypto::EcP256Point> vendorKey);

// The media player starts and stops the tune on a thread of its own, so the
// window never waits for the MIDI driver. This waits up to `limit` for it to
// have carried out every request so far; false when it has not.
bool WaitForMediaPlayer(std::chrono::milliseconds limit);

// Copies the running program to `path` as the folder's uninstaller.
Result<void> PlaceUninstaller(const std::wstring& path);
// The target of a shell link; nothing when it cannot be read.
std::optional<std::wstring> ReadLinkTarget(const std::wstring& link);

}  // namespace bv
