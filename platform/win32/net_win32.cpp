// The plain HTTP GET and the TCP check, both over Winsock.
//
// The GET speaks HTTP/1.1 on a socket of its own rather than through the
// system's HTTP client, because it must see the answer's bytes as they are:
// the system's client takes a body that runs past its Content-Length, or a
// chunked body cut before its last chunk on a closing connection, for a
// whole one, and a download must never be saved from such an answer. It
// sends one request with "Connection: close", never a proxy, a cache, a
// cookie or credentials, and follows no redirect. The host name is resolved
// here (IPv4 only) within the connect timeout; the connect, each send and
// each read (the wait for the answer's head too) have their own bounds.
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/http_answer.h"
#include "platform/os.h"

namespace bv::net {
namespace {

// Winsock for the length of one call.
class WinsockScope {
public:
    WinsockScope() {
        error_ = static_cast<uint32_t>(WSAStartup(MAKEWORD(2, 2), &data_));
        ok_ = error_ == 0;
    }
    ~WinsockScope() {
        if (ok_) WSACleanup();
    }
    bool ok() const { return ok_; }
    uint32_t error() const { return error_; }

private:
    WSADATA data_{};
    bool ok_ = false;
    uint32_t error_ = 0;
};

// A wait that the caller's stop ended.
constexpr int kStopped = -2;
// How long a wait goes on before the stop is asked again.
constexpr DWORD kStopSliceMs = 100;

Error StoppedError() { return Error(NetError::Stopped, L"The download was stopped"); }

// The first IPv4 address of `host` in dotted form.
// A name's lookup runs on a thread of its own, so a name server that does not
// answer costs at most `timeoutMs`: the caller's timeout covers the lookup too.
// A lookup still running then is left to finish on its own.
Result<void> ResolveIPv4(const std::wstring& host, std::wstring& address, in_addr* raw, uint32_t timeoutMs,
                         const std::function<bool()>& stopped = {}) {
    // An address in dotted form needs no lookup, and no thread.
    in_addr numeric{};
    if (InetPtonW(AF_INET, host.c_str(), &numeric) == 1) {
        if (raw) *raw = numeric;
        address = host;
        return {};
    }
    struct Lookup {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false, found = false;
        uint32_t error = 0;  // the lookup's error code when nothing was found
        in_addr address{};
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        WSADATA data;
        int startError = WSAStartup(MAKEWORD(2, 2), &data);
        bool started = startError == 0;
        ADDRINFOW hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        ADDRINFOW* found = nullptr;
        int lookupError = started ? GetAddrInfoW(host.c_str(), nullptr, &hints, &found) : startError;
        bool ok = lookupError == 0 && found;
        in_addr a{};
        if (ok) a = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        if (found) FreeAddrInfoW(found);
        if (started) WSACleanup();
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->done = true;
        lookup->found = ok;
        lookup->error = static_cast<uint32_t>(lookupError);
        lookup->address = a;
        lookup->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    auto done = [&] { return lookup->done; };
    // A stop is asked every tenth of a second while the lookup runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (stopped && stopped()) return StoppedError();
        auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopped ? kStopSliceMs : 3600000);
        if (timeoutMs != 0 && deadline < slice) slice = deadline;
        lookup->cv.wait_until(lock, slice, done);
        if (timeoutMs != 0 && std::chrono::steady_clock::now() >= deadline) break;
    }
    if (!done())
        return Error(NetError::HostNotFound, SystemCode(WSAETIMEDOUT), L"Host not found: " + host + L" (no answer in time)");
    if (!lookup->found) return Error(NetError::HostNotFound, SystemCode(lookup->error), L"Host not found: " + host);
    in_addr a = lookup->address;
    if (raw) *raw = a;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&a);
    address = std::to_wstring(b[0]) + L"." + std::to_wstring(b[1]) + L"." + std::to_wstring(b[2]) +
              L"." + std::to_wstring(b[3]);
    return {};
}

// A failure whose detail is the system's text for its code.
Error SystemFailure(NetError code, uint32_t native) {
    return Error(code, SystemCode(native), os::SystemErrorText(native));
}

// A socket closed when the call ends.
class Socket {
public:
    Socket() : s_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }
    bool ok() const { return s_ != INVALID_SOCKET; }

private:
    SOCKET s_;
};

Error SocketError(int code) {
    DWORD shown = static_cast<DWORD>(code);
    if (code == WSAECONNREFUSED || code == WSAENETUNREACH || code == WSAEHOSTUNREACH)
        shown = ERROR_INTERNET_CANNOT_CONNECT;
    else if (code == WSAETIMEDOUT)
        shown = ERROR_INTERNET_TIMEOUT;
    else if (code == WSAECONNRESET || code == WSAECONNABORTED)
        shown = ERROR_INTERNET_CONNECTION_RESET;
    return SystemFailure(NetError::System, shown);
}

// Waits until `s` can be read (or written) within `ms` (0: no bound).
// Answers 1 when ready, 0 on the timeout, -1 on an error (WSAGetLastError).
int WaitOnce(SOCKET s, bool write, DWORD ms) {
    fd_set set, failed;
    FD_ZERO(&set);
    FD_ZERO(&failed);
    FD_SET(s, &set);
    FD_SET(s, &failed);
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    int ready = select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, ms ? &wait : nullptr);
    if (ready > 0 && FD_ISSET(s, &failed) && !FD_ISSET(s, &set)) {
        int error = 0, length = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        WSASetLastError(error ? error : WSAECONNRESET);
        return -1;
    }
    return ready;
}


// WaitOnce, asking `stopped` (when set) every tenth of a second: kStopped
// once it answers true.
int WaitFor(SOCKET s, bool write, DWORD ms, const std::function<bool()>& stopped) {
    if (!stopped) return WaitOnce(s, write, ms);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (stopped()) return kStopped;
        DWORD slice = kStopSliceMs;
        if (ms) {
            ULONGLONG used = GetTickCount64() - start;
            if (used >= ms) return 0;
            slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, ms - used));
        }
        int ready = WaitOnce(s, write, slice);
        if (ready != 0) return ready;
    }
}

// One connection's reads, each bounded by the read timeout.
class Reader {
public:
    Reader(SOCKET s, DWORD readMs, const std::function<bool()>& stopped)
        : s_(s), readMs_(readMs), stopped_(stopped), buffer_(new char[kBuffer]) {}

    // Reads what has arrived (at least one byte) into the buffer; 0 bytes
    // at the orderly end of the connection.
    Result<size_t> Read() {
        int ready = WaitFor(s_, false, readMs_, stopped_);
        if (ready == kStopped) return StoppedError();
        if (ready == 0) return SystemFailure(NetError::System, ERROR_INTERNET_TIMEOUT);
        if (ready < 0) return SocketError(WSAGetLastError());
        int got = recv(s_, buffer_.get(), static_cast<int>(kBuffer), 0);
        if (got < 0) return SocketError(WSAGetLastError());
        return static_cast<size_t>(got);
    }
    const char* data() const { return buffer_.get(); }

private:
    static constexpr size_t kBuffer = 256 * 1024;
    SOCKET s_;
    DWORD readMs_;
    const std::function<bool()>& stopped_;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace

Result<HttpGetAnswer> HttpGet(const HttpGetRequest& request, const BodySink& sink, const HeadSink& onHead) {
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!InternetCrackUrlW(request.url.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTP ||
        parts.dwHostNameLength == 0) {
        return Error(NetError::BadUrl, L"Not a plain HTTP URL: " + request.url);
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    INTERNET_PORT port = parts.nPort;
    // Nothing but plain visible ASCII and blanks goes into the request: a
    // line break from an answer's field or from the value file would make
    // a header line of someone else's choosing.
    bool safe = http::RequestSafe(host) && http::RequestSafe(path) && path.find(L' ') == std::wstring::npos &&
                http::RequestSafe(request.userAgent);
    for (const std::wstring& line : request.headers) safe = safe && http::RequestSafe(line);
    if (!safe) return Error(NetError::Unsafe, L"The request would carry a byte that is not plain visible ASCII");
    DWORD connectMs = request.connectTimeoutMs, readMs = request.readTimeoutMs;

    WinsockScope winsock;
    if (!winsock.ok()) return Error(NetError::System, SystemCode(winsock.error()), L"Winsock is not available");
    std::wstring address;
    in_addr raw{};
    Result<void> resolved = ResolveIPv4(host, address, &raw, connectMs, request.stopped);
    if (!resolved) return resolved.error();

    Socket s;
    if (!s.ok()) return SocketError(WSAGetLastError());
    u_long nonBlocking = 1;
    ioctlsocket(s.get(), FIONBIO, &nonBlocking);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = raw;
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) return SocketError(error);
        int ready = WaitFor(s.get(), true, connectMs, request.stopped);
        if (ready == kStopped) return StoppedError();
        if (ready == 0) return SocketError(WSAETIMEDOUT);
        if (ready < 0) return SocketError(WSAGetLastError());
        int length = sizeof error;
        if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
            error = WSAGetLastError();
        if (error != 0) return SocketError(error);
    }

    std::wstring head = L"GET " + path + L" HTTP/1.1\r\nHost: " + host;
    if (port != INTERNET_DEFAULT_HTTP_PORT) head += L":" + std::to_wstring(port);
    head += L"\r\nUser-Agent: " + request.userAgent + L"\r\nConnection: close";
    for (const std::wstring& line : request.headers) head += L"\r\n" + line;
    head += L"\r\n\r\n";
    std::string out = os::ToUtf8(head);
    for (size_t sent = 0; sent < out.size();) {
        int ready = WaitFor(s.get(), true, readMs, request.stopped);
        if (ready == kStopped) return StoppedError();
        if (ready == 0) return SocketError(WSAETIMEDOUT);
        if (ready < 0) return SocketError(WSAGetLastError());
        int n = send(s.get(), out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n < 0) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return SocketError(WSAGetLastError());
        }
        sent += static_cast<size_t>(n);
    }

    // The answer, fed to the reader read by read; its verdict does not
    // depend on how the bytes were split. Every GET must average 1 KiB a
    // second over any minute, so a server that drips bytes (each read
    // within its timeout) cannot hold the thread for ever.
    Reader reader(s.get(), readMs, request.stopped);
    http::AnswerReader answer(request.expectedSize);
    answer.onHead = [&](const HttpGetAnswer& h) { return !onHead || onHead(h); };
    answer.onBody = [&](std::string_view block) { return sink(block); };
    http::RateFloor floor;
    auto nowMs = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    };
    (void)floor.Count(0, nowMs());
    uint64_t received = 0;
    for (;;) {
        // Bytes that keep coming never make a wait: the stop is also asked
        // between reads.
        if (request.stopped && request.stopped()) return StoppedError();
        Result<size_t> got = reader.Read();
        if (!got) {
            // A server that keeps the connection after a whole answer is
            // not waited for any further.
            if (answer.done() && got.error().native == ERROR_INTERNET_TIMEOUT) break;
            return got.error();
        }
        if (got.value() == 0) {
            if (received == 0) return SocketError(WSAECONNRESET);
            Result<void> closed = answer.Close();
            if (!closed) return closed.error();
            break;
        }
        received += got.value();
        Result<void> fed = answer.Feed(std::string_view(reader.data(), got.value()));
        if (!fed) return fed.error();
        Result<void> pace = floor.Count(got.value(), nowMs());
        if (!pace) return pace.error();
    }
    return answer.head();
}

Result<void> TcpConnectCheck(const std::wstring& host, uint16_t port, uint32_t timeoutMs) {
    // One deadline for the name lookup and the connect together: what the
    // lookup used is taken off the connect's wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    WinsockScope winsock;
    if (!winsock.ok()) return Error(NetError::System, SystemCode(winsock.error()), L"Winsock is not available");
    std::wstring address;
    in_addr raw{};
    Result<void> resolved = ResolveIPv4(host, address, &raw, timeoutMs);
    if (!resolved) return resolved.error();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    uint32_t waitMs = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        DWORD code = WSAGetLastError();
        return SystemFailure(NetError::System, code);
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = raw;
    int error = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval wait{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000};
            int ready = select(0, nullptr, &writable, &failed, &wait);
            if (ready > 0 && FD_ISSET(s, &writable)) {
                int length = sizeof error;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
                    error = WSAGetLastError();
            } else if (ready == 0) {
                error = WSAETIMEDOUT;
            } else if (ready < 0) {
                error = WSAGetLastError();
            } else {
                // Only the failure set is marked: the connection was refused.
                int length = sizeof error;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error == 0)
                    error = WSAECONNREFUSED;
            }
        }
    }
    closesocket(s);
    if (error != 0) return SystemFailure(NetError::System, static_cast<uint32_t>(error));
    return {};
}

}  // namespace bv::net
