// The installation's entry in Programs and Features: one key for each
// installation folder under the current user's Uninstall key (the wizard
// asks for no rights), written through the settings' registry service.
#pragma once
#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/settings_backend.h"

namespace bv {

// Under HKEY_CURRENT_USER.
extern const wchar_t kUninstallKeyRoot[];

struct UninstallEntry {
    std::wstring folder;       // the installation folder, no final "\" (but "C:\")
    std::wstring displayName;  // the shortcut's name, e.g. "Bovista 500"
    std::wstring displayIcon;  // the program
    std::wstring version;
    std::wstring publisher;
    std::wstring installDate;  // YYYYMMDD
    std::wstring uninstaller;  // the uninstaller's full path
    uint32_t estimatedSizeKb = 0;
};

// The key of the folder's entry below kUninstallKeyRoot: the same for every
// spelling of one folder (letter case, a final "\"), another for another
// folder, and never containing a "\".
std::wstring UninstallKeyName(const std::wstring& folder);

// Writes (or updates) the folder's entry with its values, the uninstall
// commands among them.
Result<void> WriteUninstallEntry(platform::Registry& registry, const UninstallEntry& entry);
// Removes the folder's entry; succeeds when it is gone.
Result<void> RemoveUninstallEntry(platform::Registry& registry, const std::wstring& folder);

}  // namespace bv
