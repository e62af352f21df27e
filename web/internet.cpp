// The internet check and the download-address lookup.
#include "web/internet.h"

#include <string>

#include "platform/http_answer.h"
#include "platform/net.h"
#include "platform/os.h"
#include "util/log.h"
#include "util/host_port.h"
#include "util/strings.h"
#include "web/http_get.h"
#include "web/vendor.h"

namespace bv {

bool SkipInternetCheck = false;

namespace {

// Control characters (line breaks of an HTML page) shown as blanks, so a
// logged excerpt stays on one line.
std::wstring Printable(std::wstring text) {
    for (wchar_t& c : text)
        if (c < L' ') c = L' ';
    return text;
}

}  // namespace

bool CheckForInternet(const std::wstring& host, uint32_t timeoutMs) {
    const std::wstring target = ConnectionTarget(host);
    if (SkipInternetCheck) {
        WriteLog(L"Skipping CheckForInternet at " + target);
        return true;
    }
    WriteLog(L"CheckForInternet at " + target);
    std::optional<HostPort> server = ParseHostPort(host);
    Result<void> connected = server ? net::TcpConnectCheck(server->host, server->port, timeoutMs)
                                    : Result<void>(Error(L"not a host name"));
    std::wstring why;
    if (!connected) {
        // The detail often is the system's text already: said once.
        why = connected.error().detail;
        const std::wstring system = os::NativeText(connected.error());
        if (!system.empty() && why.find(system) == std::wstring::npos) why = why.empty() ? system : why + L": " + system;
        if (why.empty()) why = L"no connection";
    }
    WriteLog(L"CheckForInternet returned " + BoolToWord(connected.ok(), 3) + L" from " + target +
             (why.empty() ? L"" : L": " + why));
    return connected.ok();
}

std::wstring GetServerBaseURL(const std::function<bool()>& stopped) {
    std::wstring url = LowerAscii(L"http://" + VendorAuthority() + L"/values/bvstartup.url");
    net::HttpGetRequest request = PlainGetRequest(url, 3000, true);
    request.stopped = stopped;
    std::string body;
    // The value file holds one address: a larger body is no value file.
    constexpr size_t kMaxValueFile = 4096;
    Result<net::HttpGetAnswer> answer = net::HttpGet(request, [&](std::string_view block) {
        if (body.size() + block.size() > kMaxValueFile) return false;
        body.append(block);
        return true;
    });
    if (!answer && answer.error().Is(net::NetError::NotStored))
        WriteLog(L"GetServerBaseURL: the value file is larger than " + std::to_wstring(kMaxValueFile) + L" bytes");
    std::wstring result;
    if (answer) {
        // A value file saved with a final line break (or stray blanks) must
        // not put them into every download URL.
        result = Trim(os::FromAnsi(body));
        // Only a plain HTTP address is a download base address: an empty
        // body, a captive portal's or soft 404's page, or another scheme is
        // a failed lookup like an error status.
        if (LowerAscii(result.substr(0, 7)) != L"http://") {
            WriteLog(L"GetServerBaseURL: the value file holds no address (" +
                     std::to_wstring(body.size()) + L" bytes): " + Printable(os::FromAnsi(body.substr(0, 40))));
            result.clear();
        } else if (!http::RequestSafe(result) || result.find(L' ') != std::wstring::npos) {
            // The address goes into every request line: a line break, a
            // control, a blank or a byte past ASCII inside it would split
            // the request (and the log's lines). Such a file is no address.
            WriteLog(L"GetServerBaseURL: the value file's address holds a byte that is not plain visible ASCII: " +
                     Printable(result.substr(0, 60)));
            result.clear();
        }
    }
    if (result.empty())
        result = L"http://" + VendorAuthority() + L"/bvfiles/bvstartup/";
    else
        result = AddTrailingSlash(result);
    WriteLog(L"Ostrel URL is " + result);
    return result;
}

}  // namespace bv
