// Wires the wizard to the rest of the Windows program.
#include "app/system_services.h"

#include "app/uninstall_entry.h"
#include "archive/unzip.h"
#include "platform/fs.h"
#include "platform/partial_file.h"
#include "platform/process.h"
#include "platform/settings_backend.h"
#include "platform/shell.h"
#include "platform/ui_handover.h"
#include "util/serial_worker.h"
#include "util/settings.h"
#include "util/strings.h"
#include "web/hash_pipe.h"
#include "web/http_get.h"
#include "web/internet.h"
#include "web/vendor.h"
#include "web/signed_list.h"
#include "web/vendor_files.h"

#include <memory>

namespace bv {

// The sequencer is driven from a thread of its own: a MIDI driver that is
// slow or never answers (no device, a machine under load) then holds up only
// that thread, never the window. It lives to the end of the process, and its
// end does not wait for a driver call that hangs.
namespace {
SerialWorker& MediaWorker() {
    static SerialWorker worker;
    return worker;
}

// The SHA-256 of the file at `path`; nothing when it cannot all be read.
std::optional<crypto::Sha256Digest> Sha256OfFile(const std::wstring& path) {
    fs::File file;
    if (!file.Open(path, fs::FileMode::Read)) return std::nullopt;
    HashPipe hash(false);
    if (!hash.Reset()) return std::nullopt;
    std::string block(1u << 20, '\0');
    for (;;) {
        Result<size_t> got = file.Read(block.data(), block.size());
        if (!got) return std::nullopt;
        if (got.value() == 0) break;
        hash.Add(std::string_view(block.data(), got.value()));
    }
    crypto::Sha256Digest digest{};
    if (!hash.Final(digest)) return std::nullopt;
    return digest;
}

}  // namespace

bool WaitForMediaPlayer(std::chrono::milliseconds limit) { return MediaWorker().WaitUntilIdle(limit); }

void UseSystemServices(TMainF& form) { UseSystemServices(form, BuiltInVendorKey()); }

void UseSystemServices(TMainF& form, std::optional<crypto::EcP256Point> vendorKey) {
    WizardServices& s = form.Services;
    s.ReadSetting = [](const std::wstring& name) { return ReadSetting(name); };
    s.VendorAuthority = [] { return VendorAuthority(); };
    s.CheckForInternet = [](const std::wstring& host, uint32_t timeoutMs) {
        SkipInternetCheck = SkipSwitch;
        return CheckForInternet(host, timeoutMs);
    };
    // Looked up on a worker: a close stops it as it stops a download.
    s.GetServerBaseURL = [&form] { return GetServerBaseURL([&form] { return form.FetchStopped(); }); };
    // Each file is fetched by a worker; its progress, its failed retry and
    // its outcome are handed to the window's thread, and a close stops it.
    form.FetchOnWorkers(MakeWindowHandover());
    WebHooks hooks;
    hooks.ShowProgress = [&form](const void* sender, WorkMode mode, int64_t count, int64_t total) {
        form.OnWindowThread([&] { form.ShowProgress(sender, static_cast<int>(mode), count, total); });
    };
    hooks.ShowStatus = [&form](const std::wstring& text) { form.OnWindowThread([&] { form.ShowStatus(text); }); };
    hooks.Stopped = [&form] { return form.FetchStopped(); };
    // The vendor's signed list lives as long as the services: one run.
    auto vendorFiles = std::make_shared<VendorFiles>(vendorKey);
    vendorFiles->Stopped = [&form] { return form.FetchStopped(); };
    // A file of a folder whose list failed is not requested at all (a list
    // that could not be fetched is asked for again by the next attempt); a
    // listed file must arrive with its listed size.
    s.FetchFile = [hooks, vendorFiles](const std::wstring& url, const std::wstring& path) -> Result<void> {
        if (Result<void> admitted = vendorFiles->Admit(url); !admitted) return admitted;
        return bv::FetchFile(url, path, hooks, vendorFiles->CheckFor(url), vendorFiles->SizeFor(url));
    };
    s.CheckList = [vendorFiles](const std::wstring& url) { return vendorFiles->Admit(url); };
    s.Listed = [vendorFiles](const std::wstring& url) {
        if (!vendorFiles->Prepare(url)) return true;  // unknown: the fetch will tell
        DigestCheck check = vendorFiles->CheckFor(url);
        if (!check) return true;
        Result<void> checked = check(crypto::Sha256Digest{});
        return checked.ok() || !checked.error().Is(TrustFailure::NotInList);
    };
    s.UpToDate = [vendorFiles](const std::wstring& url, const std::wstring& path) {
        if (!fs::FileExists(path) || !vendorFiles->Prepare(url)) return false;
        DigestCheck check = vendorFiles->CheckFor(url);
        if (!check) return false;
        std::optional<crypto::Sha256Digest> digest = Sha256OfFile(path);
        return digest && check(*digest).ok();
    };
    s.DiscardPartial = [](const std::wstring& path) { bv::DiscardPartial(path); };
    s.UnzipExtraBaseFiles = [](const std::wstring& folder, const std::wstring& remoteName, Questions& questions) {
        return UnzipExtraBaseFiles(folder, remoteName, questions);
    };
    s.DesktopFolder = [] { return shell::DesktopFolder(); };
    s.SaveShellLink = [](const std::wstring& target, const std::wstring& linkFile) {
        return shell::SaveShellLink(target, FolderOf(target), linkFile);
    };
    s.PlayFile = [](const std::wstring& path) { MediaWorker().Post([path] { media::Play(path); }); };
    s.StopPlaying = [] { MediaWorker().Post([] { media::Stop(); }); };
    s.PlaceUninstaller = [](const std::wstring& path) { return PlaceUninstaller(path); };
    s.RegisterInstallation = [](const UninstallEntry& entry) {
        return WriteUninstallEntry(platform::SystemRegistry(), entry);
    };
    s.ReadLinkTarget = [](const std::wstring& link) { return ReadLinkTarget(link); };
}

Result<void> PlaceUninstaller(const std::wstring& path) {
    const std::wstring self = os::ProgramPath();
    // A wizard started from the folder's own uninstaller is that file.
    if (fs::SameFile(self, path)) return {};
    Result<std::string> bytes = fs::ReadFile(self);
    if (!bytes) return bytes.error();
    fs::PartialFile copy(path);
    if (Result<void> made = copy.Create(); !made) return made;
    if (Result<void> written = copy.file().Write(bytes.value()); !written) return written;
    return copy.Commit();
}

std::optional<std::wstring> ReadLinkTarget(const std::wstring& link) {
    std::wstring target, folder;
    if (!shell::ReadShellLink(link, target, folder)) return std::nullopt;
    return target;
}

}  // namespace bv
