// Shell links through IShellLinkW and IPersistFile, the desktop folder through
// the shell's special-folder lookup, and MIDI playback through MCI.
#include "platform/shell.h"

#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace bv::shell {
namespace {

// COM for the calling thread, for the length of one call.
class ComScope {
public:
    // The result is kept so that CoUninitialize balances only a successful initialization, S_FALSE
    // included.
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }

private:
    HRESULT hr_;
};

template <class T>
class ComPtr {
public:
    // Releases the one reference that was filled in through out(), if any.
    ~ComPtr() {
        if (p_) p_->Release();
    }
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace

std::wstring DesktopFolder() {
    LPITEMIDLIST pidl = nullptr;
    // Gives an empty string if the lookup fails. If the path conversion fails, the result stays
    // empty as well.
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &pidl))) return {};
    wchar_t path[MAX_PATH] = L"";
    SHGetPathFromIDListW(pidl, path);
    CoTaskMemFree(pidl);
    return path;
}

Result<void> SaveShellLink(const std::wstring& target, const std::wstring& workingFolder,
                           const std::wstring& linkFile) {
    // A failed call's HRESULT; one that wraps a Win32 error gives that
    // error, whose text the system knows.
    auto failure = [](HRESULT hr, const wchar_t* step) {
        // For example, 0x80070005 wraps a Win32 error and gives 5; any other HRESULT is passed on
        // whole as the code.
        uint32_t code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<uint32_t>(hr);
        return Error(ShellError::LinkNotSaved, SystemCode(code), step);
    };
    ComScope com;
    // The interface pointers are declared after `com`, so they are released before COM is
    // uninitialized.
    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.out()));
    if (FAILED(hr)) return failure(hr, L"no shell link object");
    // The results of these two calls are not checked; only a failure to save is reported.
    link->SetPath(target.c_str());
    link->SetWorkingDirectory(workingFolder.c_str());
    ComPtr<IPersistFile> file;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()));
    if (FAILED(hr)) return failure(hr, L"no persist-file interface");
    hr = file->Save(linkFile.c_str(), FALSE);
    if (FAILED(hr)) return failure(hr, L"saving failed");
    return {};
}

bool ReadShellLink(const std::wstring& linkFile, std::wstring& target, std::wstring& workingFolder) {
    ComScope com;
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.out()))))
        return false;
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out())))) return false;
    if (FAILED(file->Load(linkFile.c_str(), STGM_READ))) return false;
    wchar_t buf[MAX_PATH] = L"";
    // SLGP_RAWPATH returns the path as stored, without expanding environment strings.
    if (FAILED(link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) return false;
    target = buf;
    // The buffer is cleared so that a failed GetWorkingDirectory leaves the folder empty rather
    // than repeating the target.
    buf[0] = 0;
    link->GetWorkingDirectory(buf, MAX_PATH);
    workingFolder = buf;
    return true;
}

}  // namespace bv::shell

namespace bv::media {
namespace {
// Records whether the MCI alias "bvmusic" is open, and so whether Stop has anything to close.
bool g_open = false;
}

bool Play(const std::wstring& path) {
    // Closes any earlier piece first, because the alias must be free before it can be opened
    // again.
    Stop();
    std::wstring open = L"open \"" + path + L"\" type sequencer alias bvmusic";
    if (mciSendStringW(open.c_str(), nullptr, 0, nullptr) != 0) return false;
    // This is set as soon as the open succeeds, even if playing then fails, so that Stop still
    // closes the alias.
    g_open = true;
    return mciSendStringW(L"play bvmusic", nullptr, 0, nullptr) == 0;
}

void Stop() {
    // Does nothing when no piece is open, so Stop may be called at any time.
    if (!g_open) return;
    mciSendStringW(L"stop bvmusic", nullptr, 0, nullptr);
    mciSendStringW(L"close bvmusic", nullptr, 0, nullptr);
    g_open = false;
}

}  // namespace bv::media
