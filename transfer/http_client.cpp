// The transfer client's connection: its worker thread, its request queue and
// its inactivity timer.
#include "transfer/http_client.h"

#include <cwctype>

#include "util/log.h"
#include "util/host_port.h"

namespace bv {

namespace {
constexpr size_t kReadBlock = 1 << 20;  // the largest body block handed to an event
}

// ---- Requests ----

std::wstring httpRequest::Target() const {
    std::wstring target = path;
    for (size_t i = 0; i < query.size(); ++i)
        target += (i == 0 ? L"?" : L"&") + query[i].first + L"=" + query[i].second;
    return target;
}

void RequestEvent::Write(const void* data, size_t size) {
    if (size > kMaxBodyBlock) size = kMaxBodyBlock;
    const char* bytes = static_cast<const char*>(data);
    outBlock.assign(bytes, bytes + size);
}

// ---- The connection ----

httpClient::httpClient(std::unique_ptr<http::Transport> transport, UiHandover* handover, ConnectionEvents events,
                       std::chrono::milliseconds inactivity)
    : transport_(std::move(transport)), handover_(handover), events_(std::move(events)), inactivity_(inactivity) {
    buffer_.resize(kReadBlock);
    worker_ = std::thread([this] { Worker(); });
    watchdog_ = std::thread([this] { Watchdog(); });
}

httpClient::~httpClient() { Shutdown(); }

const wchar_t* httpClient::StateName(State s) {
    switch (s) {
        case State::Closed: return L"closed";
        case State::Opening: return L"opening";
        case State::Idle: return L"idle";
        case State::Serving: return L"serving";
        case State::TimedOut: return L"timed out";
        case State::Stopped: return L"stopped";
    }
    return L"?";
}

const wchar_t* httpClient::PhaseName(Phase p) {
    switch (p) {
        case Phase::SendingHead: return L"sending the head";
        case Phase::SendingBody: return L"sending the body";
        case Phase::Waiting: return L"waiting for the answer";
        case Phase::Reading: return L"reading the answer";
    }
    return L"?";
}

void httpClient::SetState(State next, std::wstring_view why) {
    if (next == state_) return;
    // Nothing leaves Stopped: a worker coming back from a call made before
    // the shutdown finds it there and only ends what it holds.
    if (state_ == State::Stopped) return;
    // A closed connection stops quietly: a program that never used it
    // leaves no trace of it in the log. Taking up a request and finishing
    // it are not changes of the connection; the request's events log them.
    bool quiet = (state_ == State::Closed && next == State::Stopped) ||
                 (state_ == State::Idle && next == State::Serving) ||
                 (state_ == State::Serving && next == State::Idle);
    std::wstring line = L"httpClient ";
    line += StateName(state_);
    line += L" -> ";
    line += StateName(next);
    line += L" (";
    line += why;
    line += L")";
    state_ = next;
    if (!quiet) ClientLog(line);
    timer_.notify_all();
}

httpClient::State httpClient::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void httpClient::SetServer(const std::wstring& addr, const std::wstring& port) {
    std::lock_guard<std::mutex> lock(mutex_);
    addr_ = addr;
    port_ = port;
}

std::wstring httpClient::ServerAddr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return addr_;
}

std::wstring httpClient::ServerPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

void httpClient::Touch() {
    deadline_ = std::chrono::steady_clock::now() + inactivity_;
    timer_.notify_all();
}

void httpClient::TouchUnlocked() {
    std::lock_guard<std::mutex> lock(mutex_);
    Touch();
}

void httpClient::Post(RequestOwner& owner, httpRequest request) {
    Lock lock(mutex_);
    if (state_ == State::Stopped) {
        lock.unlock();
        TellAbort(request);
        return;
    }
    queue_.push_back({&owner, std::move(request)});
    wake_.notify_all();
}

void httpClient::Shutdown() {
    {
        Lock lock(mutex_);
        if (state_ == State::Stopped && !worker_.joinable()) return;
        SetState(State::Stopped, L"shut down");
        if (conn_) conn_->Abort();
        wake_.notify_all();
    }
    // A worker waiting for an event on this thread gives up its wait.
    if (handover_) handover_->Cancel();
    if (worker_.joinable()) worker_.join();
    if (watchdog_.joinable()) watchdog_.join();
}

// The port as a number; anything else means 80.
static uint16_t PortNumber(const std::wstring& text) { return ParsePort(text).value_or(80); }

void httpClient::Worker() {
    Lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return state_ == State::Stopped || !queue_.empty(); });
        switch (state_) {
            case State::Stopped:
                break;
            case State::Idle:
                // A connection the server closed while idle is opened again
                // at once, since a request waits.
                if (!conn_->Alive()) {
                    CloseConnection(lock, L"connection lost");
                    continue;
                }
                {
                    Queued active = std::move(queue_.front());
                    queue_.pop_front();
                    SetState(State::Serving, active.request.path);
                    Touch();
                    http::Connection* conn = conn_.get();
                    lock.unlock();
                    Outcome outcome = Serve(active, *conn);
                    lock.lock();
                    Finished(lock, std::move(active), outcome);
                }
                continue;
            case State::Closed:
                OpenConnection(lock);
                continue;
            case State::Opening:
            case State::Serving:
            case State::TimedOut:
                // Only the worker moves into these, and out of them before
                // it waits again.
                continue;
        }
        break;
    }

    // Shut down: the active request (if the worker broke off one, it was
    // failed above) and every waiting one end with their aborts.
    CloseConnection(lock, L"shut down");
    std::deque<Queued> waiting;
    waiting.swap(queue_);
    lock.unlock();
    for (Queued& q : waiting)
        TellAbort(q.request);
}

void httpClient::TellAbort(httpRequest& request) {
    request.partial.reset();
    if (events_.ResponseAbort) events_.ResponseAbort(request);
}

void httpClient::OpenConnection(Lock& lock) {
    SetState(State::Opening, L"request posted");
    std::wstring host = addr_;
    uint16_t port = PortNumber(port_);
    lock.unlock();
    Result<std::unique_ptr<http::Connection>> opened =
        transport_ ? transport_->Open(host, port)
                   : Result<std::unique_ptr<http::Connection>>(Error(http::TransportError::ConnectError, L"no transport"));
    lock.lock();
    if (opened) conn_ = std::move(opened.value());
    if (state_ == State::Stopped) {
        // Shut down meanwhile: the connection just opened closes unused.
        if (!opened) {
            Queued active = std::move(queue_.front());
            queue_.pop_front();
            Fail(lock, std::move(active), Cause::Stopped);
        }
        return;
    }
    if (!opened) {
        const bool failed = opened.error().Is(http::TransportError::ConnectFail);
        SetState(State::Closed, (failed ? L"connect failed: " : L"connect error: ") + opened.error().detail);
        Queued active = std::move(queue_.front());
        queue_.pop_front();
        Fail(lock, std::move(active), failed ? Cause::ConnectFail : Cause::ConnectError);
        return;
    }
    SetState(State::Idle, L"connected");
    Touch();
    lock.unlock();
    if (events_.Connect) events_.Connect();
    lock.lock();
}

void httpClient::Finished(Lock& lock, Queued active, const Outcome& outcome) {
    // Ended by its owner before its answer's end: what is left of the answer
    // makes the connection useless for the next request. No abort follows.
    if (outcome.kind == Outcome::Dropped) {
        CloseConnection(lock, L"answer left unread");
        return;
    }
    if (outcome.kind == Outcome::Answered) {
        // The timer may have broken the connection during the last event.
        if (state_ == State::TimedOut) {
            CloseConnection(lock, L"timed out");
        } else {
            SetState(State::Idle, L"answered");
            Touch();
        }
        return;
    }
    // A failure: the state says whether the timer or a shutdown was behind it.
    std::wstring where = std::wstring(L" while ") + PhaseName(outcome.phase) + L" of " + active.request.path;
    if (!outcome.error.detail.empty()) where += L": " + outcome.error.detail;
    Cause cause = Cause::Broken;
    switch (state_) {
        case State::Stopped:
            cause = Cause::Stopped;
            break;
        case State::TimedOut:
            cause = Cause::TimedOut;
            CloseConnection(lock, L"timed out" + where);
            break;
        default:
            if (outcome.error.Is(http::TransportError::ConnectFail))
                cause = Cause::ConnectFail;
            else if (outcome.error.Is(http::TransportError::ConnectError))
                cause = Cause::ConnectError;
            CloseConnection(lock, L"connection broken" + where);
            break;
    }
    Fail(lock, std::move(active), cause);
}

void httpClient::CloseConnection(Lock& lock, std::wstring_view why) {
    std::unique_ptr<http::Connection> closing = std::move(conn_);
    SetState(State::Closed, why);  // stays Stopped once shut down
    if (closing) {
        lock.unlock();
        closing.reset();
        lock.lock();
    }
}

void httpClient::Fail(Lock& lock, Queued active, Cause cause) {
    // Sent again from the start when its owner allows it; nothing else.
    if (cause != Cause::Stopped && active.request.reposts < active.owner->AutoRepost()) {
        ++active.request.reposts;
        queue_.push_front(std::move(active));
        wake_.notify_all();
        return;
    }
    std::deque<Queued> waiting;
    waiting.swap(queue_);
    lock.unlock();
    TellAbort(active.request);
    if (cause == Cause::ConnectFail && events_.ConnectFail) events_.ConnectFail();
    if (cause == Cause::ConnectError && events_.ConnectError) events_.ConnectError();
    for (Queued& q : waiting)
        TellAbort(q.request);
    lock.lock();
}

bool httpClient::RunEvent(RequestOwner& owner, const std::function<void()>& event) {
    if (owner.AutoSyncEvents() && handover_) return handover_->Call(event);
    event();
    return true;
}

static bool HasNoBody(const http::RequestHead& request, const http::ResponseHead& response) {
    int s = response.status;
    return request.method == L"HEAD" || s == 204 || s == 304 || (s >= 100 && s < 200);
}

httpClient::Outcome httpClient::Serve(Queued& active, http::Connection& conn) {
    RequestOwner& owner = *active.owner;
    RequestEvent e(active.request);
    Outcome outcome;
    auto failed = [&](Phase phase, Error error) {
        outcome.kind = Outcome::Failed;
        outcome.phase = phase;
        outcome.error = std::move(error);
        return outcome;
    };
    // The hand-over gives up only when the client shuts down.
    const Error cancelled(http::TransportError::Aborted, L"shut down during an event");
    auto dropped = [&](Phase phase) {
        outcome.kind = Outcome::Dropped;
        outcome.phase = phase;
        return outcome;
    };

    if (!RunEvent(owner, [&] { owner.BeginRequest(e); })) return failed(Phase::SendingHead, cancelled);
    if (e.finished) return outcome;  // nothing sent: the connection stays as it was
    e.head.path = active.request.Target();

    if (Result<void> sent = conn.SendHead(e.head); !sent) return failed(Phase::SendingHead, sent.error());
    TouchUnlocked();
    if (e.head.contentLength > 0) {
        for (;;) {
            e.outBlock.clear();
            if (!RunEvent(owner, [&] { owner.DataSent(e); })) return failed(Phase::SendingBody, cancelled);
            if (e.finished) return dropped(Phase::SendingBody);
            if (e.outBlock.empty()) break;
            if (Result<void> w = conn.WriteBody(e.outBlock.data(), e.outBlock.size()); !w)
                return failed(Phase::SendingBody, w.error());
            e.bytesSent += static_cast<int64_t>(e.outBlock.size());
            TouchUnlocked();
        }
        e.outBlock = {};
    }

    Result<http::ResponseHead> answer = conn.EndRequest();
    if (!answer) return failed(Phase::Waiting, answer.error());
    TouchUnlocked();
    e.response = std::move(answer.value());
    int64_t length = HasNoBody(e.head, e.response) ? 0 : e.response.contentLength;

    bool first = true;
    int64_t received = 0;
    for (;;) {
        size_t n = 0;
        if (length < 0 || received < length) {
            size_t want = buffer_.size();
            if (length >= 0 && static_cast<uint64_t>(length - received) < want)
                want = static_cast<size_t>(length - received);
            Result<size_t> got = conn.ReadBody(buffer_.data(), want);
            if (!got) return failed(Phase::Reading, got.error());
            n = got.value();
            TouchUnlocked();
            // The close came before the announced length: a broken answer.
            if (n == 0 && length >= 0)
                return failed(Phase::Reading, Error(http::TransportError::Broken, L"answer cut off"));
        }
        received += static_cast<int64_t>(n);
        e.block = std::string_view(buffer_.data(), n);
        e.bytesReceived = received;
        e.first = first;
        e.complete = length >= 0 ? received >= length : n == 0;
        if (!RunEvent(owner, [&] { owner.DataReceived(e); })) return failed(Phase::Reading, cancelled);
        first = false;
        if (e.complete) return outcome;
        if (e.finished) return dropped(Phase::Reading);
    }
}

void httpClient::Watchdog() {
    Lock lock(mutex_);
    for (;;) {
        switch (state_) {
            case State::Stopped:
                return;
            case State::Closed:
            case State::Opening:   // opening does not reach the server: the first send keeps the connect timeout
            case State::TimedOut:  // already broken; the worker ends the request
                timer_.wait(lock);
                break;
            case State::Idle:
            case State::Serving:
                if (std::chrono::steady_clock::now() < deadline_) {
                    timer_.wait_until(lock, deadline_);
                } else if (state_ == State::Idle) {
                    // Nothing to abort: closed quietly.
                    CloseConnection(lock, L"timed out");
                } else {
                    // The worker is inside the request: the connection is
                    // broken under it, and it ends the request as timed out.
                    SetState(State::TimedOut, L"inactivity timeout");
                    conn_->Abort();
                }
                break;
        }
    }
}

}  // namespace bv
