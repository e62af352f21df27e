// The scripted HTTP test server over Winsock.
#include "tests/support/script_server.h"

#include <cctype>
#include <cstdlib>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

namespace bv::test {

// Builds a reply whose Content-Length always matches the body, sent in pieces of `block` bytes
// with a pause between pieces but none before the first: a 10-byte body with block 4 and pauseMs
// 100 gives Send(head), Send 4, Pause, Send 4, Pause, Send 2.
Script Answer(const std::string& status, const std::vector<std::string>& headers,
              const std::string& body, size_t block, int pauseMs) {
    std::string head = "HTTP/1.1 " + status + "\r\n";
    for (const std::string& h : headers) head += h + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    Script script{Send(head)};
    // A block of 0 means the whole body in one piece; an empty body sends nothing after the head,
    // and the 1 only keeps the loop's step above zero.
    if (block == 0) block = body.size() ? body.size() : 1;
    for (size_t at = 0; at < body.size(); at += block) {
        if (at > 0 && pauseMs > 0) script.push_back(Pause(pauseMs));
        script.push_back(Send(body.substr(at, block)));
    }
    return script;
}

namespace {

// A socket listening on a free loopback port, with `backlog` places in its
// queue; the port in `port`.
SOCKET ListenOnLoopback(int backlog, uint16_t& port) {
    // Each call starts Winsock, and the destructors of ScriptServer and FullListener each call
    // WSACleanup to match.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // Port 0 is left in place, so the system picks a free port, which getsockname then reads back.
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof at;
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(s, backlog) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port = ntohs(at.sin_port);
    return s;
}

}  // namespace

// start_ is set before the thread starts, so every time Run records is measured from construction.
ScriptServer::ScriptServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    listener_ = ListenOnLoopback(8, port_);
    start_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] { Run(); });
}

ScriptServer::~ScriptServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    closesocket(static_cast<SOCKET>(listener_));
    WSACleanup();
}

// Binds to port 0 only to learn a port number, then closes the socket, so the port is free at that
// moment but nothing holds it afterwards; failures are not checked.
uint16_t ScriptServer::UnusedPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof at;
    bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
    closesocket(s);
    WSACleanup();
    return ntohs(at.sin_port);
}

// Milliseconds since construction; acceptTimes and closeTimes use this scale.
int64_t ScriptServer::Now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

// True when the wait ran out without a stop; false once stopping_ is set. Wait(0) is therefore a
// bare check.
bool ScriptServer::Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Pauses for `ms` while reading and discarding whatever the client sends; false when the server
// stops or the client closes or fails, so the script goes no further.
bool ScriptServer::PauseWhileConnected(uintptr_t socketValue, int ms) {
    SOCKET s = static_cast<SOCKET>(socketValue);
    int64_t end = Now() + ms;
    while (Now() < end) {
        if (!Wait(0)) return false;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        int64_t left = end - Now();
        // Each select waits for the time left, capped at 50 ms: 120 ms left gives 50 ms, 30 ms
        // left gives 30 ms, and a negative time gives 0.
        timeval tick{0, static_cast<long>(std::min<int64_t>(std::max<int64_t>(left, 0), 50) * 1000)};
        if (select(0, &readable, nullptr, nullptr, &tick) > 0) {
            char buf[512];
            if (recv(s, buf, sizeof buf, 0) <= 0) return false;  // the client has gone
        }
    }
    return true;
}

// Polls every 50 ms so that a stop is noticed; connections are served one at a time on this
// thread, so a second client waits in the backlog while the first is served.
void ScriptServer::Run() {
    SOCKET listener = static_cast<SOCKET>(listener_);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval tick{0, 50 * 1000};
        if (select(0, &readable, nullptr, nullptr, &tick) <= 0) continue;
        SOCKET s = accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        size_t index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            index = accepts_.size();
            accepts_.push_back(Now());
        }
        static const Script kNone;
        // The n-th connection gets the n-th script, and the last script is reused for any later
        // ones: with 2 scripts, the 4th connection gets the second. With no scripts the request is
        // read and the connection is closed.
        Serve(s, scripts_.empty() ? kNone : scripts_[std::min(index, scripts_.size() - 1)]);
    }
}

void ScriptServer::Serve(uintptr_t socketValue, const Script& script) {
    SOCKET s = static_cast<SOCKET>(socketValue);
    // Read the request's headers and, when they announce one, its body;
    // give up after 5 s (10 s for a body).
    std::string request;
    int64_t deadline = Now() + 5000;
    bool extended = false;
    // Complete once the blank line is seen and, if a Content-Length is given, that many body bytes
    // follow it; 17 is the length of "\r\ncontent-length:". The first such header extends the
    // deadline once, by 5 s.
    auto complete = [&] {
        size_t end = request.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        std::string head = request.substr(0, end);
        for (char& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        size_t at = head.find("\r\ncontent-length:");
        if (at == std::string::npos) return true;
        if (!extended) deadline += 5000, extended = true;
        size_t length = static_cast<size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
        return request.size() >= end + 4 + length;
    };
    while (!complete() && Now() < deadline) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval tick{0, 50 * 1000};
        if (select(0, &readable, nullptr, nullptr, &tick) <= 0) continue;
        char buf[4096];
        int got = recv(s, buf, sizeof buf, 0);
        // A close or error ends reading, and whatever arrived is kept.
        if (got <= 0) break;
        request.append(buf, static_cast<size_t>(got));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded even when partial or empty, in connection order.
        requests_.push_back(request);
    }
    bool reset = false;
    int64_t sent = 0;
    // False once the client has gone: nothing more of the script reaches it.
    auto sendAll = [&](const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            int n = send(s, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
            sent += n;
        }
        return true;
    };
    for (const Step& step : script) {
        if (step.kind == Step::Send) {
            bool gone = false;
            // A Send step repeats its bytes `times` times.
            for (int64_t i = 0; i < step.times && !gone; ++i) gone = !sendAll(step.bytes);
            if (gone) break;
        } else if (step.kind == Step::Pause) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Counted and announced before the pause begins, so AwaitPause returns while the
                // connection is still paused.
                ++pausesReached_;
            }
            wake_.notify_all();
            if (!PauseWhileConnected(s, step.ms)) break;
        } else {
            // A linger time of zero makes closesocket end the connection with a reset instead of
            // an orderly close; a reset also skips the shutdown below.
            linger hard{1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&hard), sizeof hard);
            reset = true;
            break;
        }
    }
    if (!reset) shutdown(s, SD_SEND);
    closesocket(s);
    std::lock_guard<std::mutex> lock(mutex_);
    // One close time and one byte count are appended per connection, in the order connections end.
    closes_.push_back(Now());
    sent_.push_back(sent);
}

bool ScriptServer::AwaitPause(int ms, int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // True when `count` pauses have been reached, counted over all connections, within `ms`.
    return wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pausesReached_ >= count; });
}

int ScriptServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(accepts_.size());
}

std::vector<std::string> ScriptServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<int64_t> ScriptServer::bytesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::vector<int64_t> ScriptServer::acceptTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepts_;
}

std::vector<int64_t> ScriptServer::closeTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
}

// A listener with a backlog of 1 and four non-blocking connections that nobody accepts.
FullListener::FullListener() {
    sockets_.push_back(ListenOnLoopback(1, port_));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port_);
    // Connections nobody accepts fill the queue.
    for (int i = 0; i < 4; ++i) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
        sockets_.push_back(s);
    }
    // The queue is full once the connections it has room for (the backlog
    // and one more) are established; the others stay unanswered.
    fd_set pending;
    FD_ZERO(&pending);
    FD_SET(static_cast<SOCKET>(sockets_[1]), &pending);
    FD_SET(static_cast<SOCKET>(sockets_[2]), &pending);
    // Waits up to 5 s for sockets 1 and 2 to connect, removing each socket from the set once it
    // turns writable.
    for (int waited = 0; pending.fd_count > 0 && waited < 5000; waited += 50) {
        fd_set writable = pending;
        timeval tick{0, 50 * 1000};
        if (select(0, nullptr, &writable, nullptr, &tick) <= 0) continue;
        for (u_int i = 0; i < writable.fd_count; ++i) FD_CLR(writable.fd_array[i], &pending);
    }
}

FullListener::~FullListener() {
    // Closes the listener and all four client sockets.
    for (uintptr_t s : sockets_) closesocket(static_cast<SOCKET>(s));
    WSACleanup();
}

}  // namespace bv::test
