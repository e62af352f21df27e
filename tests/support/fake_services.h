// A fake vendor server, desktop and player behind the wizard's services: it
// writes what is fetched, answers "not there" for the names it is told, and
// records what the wizard asked of it. The window tests, the installation
// tests and the handlers over the in-memory view use the same one.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/services.h"
#include "base/error.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "app/MainU.h"
#include "web/download_error.h"

namespace bv::test {

struct FakeServices {
    // What the fake server has and does.
    std::set<std::wstring> missing;    // remote names answered 404
    std::set<std::wstring> untrusted;  // remote names the signed list refuses
    std::set<std::wstring> unlisted;   // remote names the signed list leaves out
    std::set<std::wstring> upToDate;   // remote names whose installed copy the list gives
    std::set<std::wstring> notPlaced;  // remote names that arrive but cannot take their target's place
    // The bytes of a fetched file; empty: the file's remote name.
    std::string body;
    // Runs as each file is asked for, before it is answered.
    std::function<void(const std::wstring& name)> whileFetching;
    // What the check of the vendor's signed list answers (fine when empty).
    std::optional<Error> listFails;
    bool online = true;
    std::wstring desktop = L"C:\\Desktop";
    std::wstring bvDir;                // the BVDir setting
    std::vector<Error> unzipProblems;  // what the extraction answers
    bool linkFails = false;
    bool writeLinks = false;           // the link file is written as well

    // What the wizard asked for.
    std::vector<std::wstring> urls;
    std::vector<std::wstring> listChecks;  // the address each check of the list was asked for
    std::vector<std::pair<std::wstring, std::wstring>> unzips;  // remote name, folder
    std::vector<std::pair<std::wstring, std::wstring>> links;   // target, link file
    std::vector<std::wstring> music;
    std::vector<std::wstring> discarded;  // partial files the wizard removed
    std::vector<std::wstring> checked;    // "url -> path" of each up-to-date question

    static std::wstring NameOf(const std::wstring& url) { return url.substr(url.find_last_of(L'/') + 1); }

    // The remote names asked for, in order.
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        for (const std::wstring& u : urls) names.push_back(NameOf(u));
        return names;
    }

    void Install(WizardServices& s) {
        s.ReadSetting = [this](const std::wstring& name) { return name == L"BVDir" ? bvDir : std::wstring(); };
        s.VendorAuthority = [] { return std::wstring(L"vendor.test"); };
        // The check asks for the vendor's host with the page's timeout; -P
        // passes it offline, as the system's service does.
        s.CheckForInternet = [this](const std::wstring& host, uint32_t ms) {
            EXPECT_EQ(host, L"vendor.test");
            EXPECT_EQ(ms, 2000u);
            return online || SkipSwitch;
        };
        s.GetServerBaseURL = [] { return std::wstring(L"http://vendor.test/dl/"); };
        s.FetchFile = [this](const std::wstring& url, const std::wstring& path) -> Result<void> {
            urls.push_back(url);
            const std::wstring name = NameOf(url);
            if (whileFetching) whileFetching(name);
            if (missing.count(name)) return Error(DownloadError::Status, HttpStatus(404), L"HTTP/1.1 404 Not Found");
            if (untrusted.count(name))
                return Error(DownloadError::Untrusted, L"SHA-256 differs from the vendor's signed list");
            if (notPlaced.count(name))
                return Error(DownloadError::NotPlaced, SystemCode(32), L"the file could not be put in place");
            return fs::WriteFile(path, body.empty() ? std::string(name.begin(), name.end()) : body);
        };
        s.CheckList = [this](const std::wstring& url) -> Result<void> {
            listChecks.push_back(url);
            if (listFails) return *listFails;
            return {};
        };
        s.DiscardPartial = [this](const std::wstring& path) { discarded.push_back(path); };
        s.Listed = [this](const std::wstring& url) { return !unlisted.count(NameOf(url)); };
        s.UpToDate = [this](const std::wstring& url, const std::wstring& path) {
            checked.push_back(NameOf(url) + L" -> " + path);
            return upToDate.count(NameOf(url)) && fs::FileExists(path);
        };
        s.UnzipExtraBaseFiles = [this](const std::wstring& folder, const std::wstring& remote, Questions&) {
            unzips.emplace_back(remote, folder);
            return unzipProblems;
        };
        s.DesktopFolder = [this] { return desktop; };
        s.SaveShellLink = [this](const std::wstring& target, const std::wstring& link) -> Result<void> {
            links.emplace_back(target, link);
            if (linkFails) return Error(shell::ShellError::LinkNotSaved, SystemCode(5), L"saving failed");
            if (writeLinks) return fs::WriteFile(link, "link");
            return {};
        };
        s.PlayFile = [this](const std::wstring& path) { music.push_back(L"play " + path); };
        s.StopPlaying = [this] { music.push_back(L"stop"); };
    }
};

}  // namespace bv::test
