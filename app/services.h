// What the wizard needs from the rest of the program: settings, the web
// helpers, the archive extraction, the desktop shortcut and the music player.
// The product wires the real ones (UseSystemServices); a missing one is
// skipped, so the window's own logic can also run alone.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/uninstall_entry.h"
#include "base/error.h"
#include "platform/questions.h"
#include "web/download_error.h"

namespace bv {

struct WizardServices {
    std::function<std::wstring(const std::wstring& name)> ReadSetting;
    // The vendor's web server as "host" or "host:port".
    std::function<std::wstring()> VendorAuthority;
    std::function<bool(const std::wstring& host, uint32_t timeoutMs)> CheckForInternet;
    std::function<std::wstring()> GetServerBaseURL;
    // Fetches `url` into `localPath`; a failure is a DownloadError. Raises
    // AppError when the local file cannot be created. The product also
    // checks each file against the vendor's signed list.
    std::function<Result<void>(const std::wstring& url, const std::wstring& localPath)> FetchFile;
    // Whether the vendor's signed list of the folder `url` lies in can be
    // trusted, fetched (and verified) once for the run: always fine without a
    // vendor key, since no list is then required. DownloadError::Untrusted
    // with the cause when the server does not have it or it fails (its
    // signature, version or expiry); another DownloadError when it could not
    // be fetched this time (no answer, a server error).
    std::function<Result<void>(const std::wstring& url)> CheckList;
    // Removes what a failed download of `localPath` kept to continue from.
    std::function<void(const std::wstring& localPath)> DiscardPartial;
    // Whether the vendor's signed list names the file at `url`: false only
    // when a key is built in and a verified list leaves it out.
    std::function<bool(const std::wstring& url)> Listed;
    // Whether the file at `path` already is the one the vendor's signed
    // list gives for `url` (a key built in, the list verified, the SHA-256
    // the same). Without a key: false.
    std::function<bool(const std::wstring& url, const std::wstring& path)> UpToDate;
    // Takes the start-up files out of folder + "BaseFiles.zip", asking
    // `questions` about passwords and failures; never raises. Answers the
    // members that failed or were skipped.
    std::function<std::vector<Error>(const std::wstring& installFolder, const std::wstring& remoteName,
                                     Questions& questions)>
        UnzipExtraBaseFiles;
    std::function<Result<void>(const std::wstring& target, const std::wstring& linkFile)> SaveShellLink;
    std::function<std::wstring()> DesktopFolder;
    // The media player: open and play a file, stop it. Failures are silent.
    std::function<void(const std::wstring& path)> PlayFile;
    std::function<void()> StopPlaying;
    // What the installation leaves for Windows: the uninstaller put at
    // `path` (a copy of the running program), the entry in Programs and
    // Features, and the target a shortcut points to (so that only a
    // shortcut into the folder is recorded). Without PlaceUninstaller
    // nothing is recorded or registered.
    std::function<Result<void>(const std::wstring& path)> PlaceUninstaller;
    std::function<Result<void>(const UninstallEntry& entry)> RegisterInstallation;
    std::function<std::optional<std::wstring>(const std::wstring& link)> ReadLinkTarget;
};

}  // namespace bv
