// The Programs and Features entry.
#include "app/uninstall_entry.h"

#include <string_view>

#include "platform/crypto.h"
#include "platform/os.h"
#include "util/strings.h"

namespace bv {

const wchar_t kUninstallKeyRoot[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

namespace {

// Folds the spellings of one folder together: the trailing backslash is dropped and the letters
// are upper-cased, so "c:\bovista\" and "C:\Bovista" give the same text and so the same key.
std::wstring Canonical(const std::wstring& folder) {
    std::wstring text = os::UpperLocale(DropTrailingBackslash(folder));
    return text;
}

// Lays the value out as the four bytes of a REG_DWORD, lowest byte first: 1 becomes 01 00 00 00,
// and 0x12345678 becomes 78 56 34 12.
std::string Dword(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

}  // namespace

std::wstring UninstallKeyName(const std::wstring& folder) {
    // Key names cannot hold a "\" and are at most 255 characters: a digest
    // of the folder names the key, the folder itself is InstallLocation.
    std::string utf8 = os::ToUtf8(Canonical(folder));
    crypto::Sha256 hash;
    crypto::Sha256Digest digest{};
    (void)hash.Update(utf8.data(), utf8.size());
    (void)hash.Final(digest);
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring name = L"BVStartup-";
    // Only the digest's first 8 bytes are used, each as two lowercase hex digits, high half first
    // (a byte 0x3f gives "3f"), so the name is "BVStartup-" plus 16 digits, 26 characters in all.
    for (size_t i = 0; i < 8; ++i) name += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return name;
}

Result<void> WriteUninstallEntry(platform::Registry& registry, const UninstallEntry& entry) {
    const std::wstring path = kUninstallKeyRoot + UninstallKeyName(entry.folder);
    std::unique_ptr<platform::RegistryKey> key =
        registry.CreateKey(platform::kHkeyCurrentUser, path, platform::kKeyWrite);
    if (!key) return Error(L"the registry refused HKEY_CURRENT_USER\\" + path);
    // The uninstaller's path is quoted so that a folder with spaces stays one argument before the
    // options.
    const std::wstring quoted = L"\"" + entry.uninstaller + L"\"";
    // The && chain stops at the first value the key refuses; values set before it stay written,
    // and the call answers an error.
    bool ok = key->SetString(L"DisplayName", entry.displayName) &&
              key->SetString(L"DisplayIcon", entry.displayIcon) &&
              key->SetString(L"DisplayVersion", entry.version) && key->SetString(L"Publisher", entry.publisher) &&
              key->SetString(L"InstallLocation", entry.folder) &&
              key->SetString(L"InstallDate", entry.installDate) &&
              key->SetRaw(L"EstimatedSize", platform::kRegDword, Dword(entry.estimatedSizeKb)) &&
              key->SetString(L"UninstallString", quoted + L" --uninstall") &&
              key->SetString(L"QuietUninstallString", quoted + L" --uninstall --auto") &&
              key->SetRaw(L"NoModify", platform::kRegDword, Dword(1)) &&
              key->SetRaw(L"NoRepair", platform::kRegDword, Dword(1));
    if (!ok) return Error(L"the registry refused HKEY_CURRENT_USER\\" + path);
    key->Flush();
    return {};
}

Result<void> RemoveUninstallEntry(platform::Registry& registry, const std::wstring& folder) {
    // The key name is derived as the writer derives it, so any spelling of the folder finds the
    // entry written for it.
    const std::wstring path = kUninstallKeyRoot + UninstallKeyName(folder);
    if (!registry.DeleteKey(platform::kHkeyCurrentUser, path)) return Error(L"the registry refused HKEY_CURRENT_USER\\" + path);
    return {};
}

}  // namespace bv
