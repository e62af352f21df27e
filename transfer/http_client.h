// The transfer client's one HTTP connection, httpClient: a queue of requests
// served one at a time by the connection's own worker thread, opened when a
// request is posted, reopened after a loss while requests wait, closed after
// 90 seconds without activity. A request that fails before its answer is
// complete is sent again when its owner allows it, else it and every request
// waiting behind it end with the abort event.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "platform/http_transport.h"
#include "platform/partial_file.h"
#include "platform/ui_handover.h"

namespace bv {

namespace xmlrpc {
class Value;
}

// A remote call's result handler (helloResult, GetFilesResult, ...).
using ResultHandler = void (*)(const xmlrpc::Value& value);

// One posted request: what its owner filled in, carried to its events.
struct httpRequest {
    std::wstring path;                     // sent unchanged
    std::vector<http::Header> query;       // name=value, joined by "&" after "?"
    // The path with "?" and the query when there is one.
    std::wstring Target() const;

    int reposts = 0;      // times it was sent again after a failure

    // A file transfer's own fields. `fileName`: the file a download writes
    // (its name inside the incoming folder; empty: the body is not kept) or
    // the file an upload sends.
    std::wstring fileName;
    // Set by a download's events for an answer other than 200: its status,
    // and the latest block of its body.
    int code = 0;
    std::string error;
    // A download's partial file while its blocks arrive. It goes with the
    // request: a request that ends without its answer complete (an abort,
    // a shutdown) leaves the destination as it was and nothing beside it.
    std::optional<fs::PartialFile> partial;
    std::wstring failure;  // why the download will not be saved; empty while it may
    // When the answer names its body's SHA-256 (Repr-Digest): that digest,
    // and the hash of the body as it arrives.
    std::optional<crypto::Sha256Digest> expectedDigest;
    std::unique_ptr<crypto::Sha256> bodyHash;

    // A remote call's document to send, its answer as it arrives, and the
    // handler its result goes to.
    std::string body;
    std::string answer;
    ResultHandler result = nullptr;
};

// What a request's events see and do. The events only fill this in; the
// worker thread does the network work after each event has returned, so an
// event may run on either thread.
struct RequestEvent {
    httpRequest& request;
    explicit RequestEvent(httpRequest& r) : request(r) {}

    // Begin-request: the head to send (its path is the request's target).
    http::RequestHead head;

    // Data-sent: the body bytes gone out so far; Write hands over the next
    // block (at most kMaxBodyBlock bytes), which goes out after the event.
    static constexpr size_t kMaxBodyBlock = 64000;
    int64_t bytesSent = 0;
    void Write(const void* data, size_t size);
    std::vector<char> outBlock;

    // Data-received: the answer's head, the block that arrived since the
    // previous event (possibly none), the body bytes so far, and whether this
    // is the answer's first and its last event.
    http::ResponseHead response;
    std::string_view block;
    int64_t bytesReceived = 0;
    bool first = false;
    bool complete = false;

    // Any event: the owner has ended the request itself. From begin-request
    // nothing is sent and the connection stays as it was; later, nothing
    // more is sent or read, and a connection whose answer was not read to
    // its end is closed. No abort event follows either way.
    void Finish() { finished = true; }
    bool finished = false;
};

// The component that posts requests and handles their events.
class RequestOwner {
public:
    virtual ~RequestOwner() = default;
    // How many times a failed request is sent again before it is given up.
    virtual int AutoRepost() const = 0;
    // Whether the events run on the user-interface thread.
    virtual bool AutoSyncEvents() const = 0;
    virtual void BeginRequest(RequestEvent& e) = 0;
    // Raised after the head has gone out and again after every block, while
    // the event writes one; only for heads with a Content-Length above 0.
    virtual void DataSent(RequestEvent& e) {}
    virtual void DataReceived(RequestEvent& e) = 0;
};

// The connection's four events. They run on the thread that notices the
// change (the worker thread), without being handed over.
struct ConnectionEvents {
    std::function<void()> Connect;
    std::function<void()> ConnectError;
    std::function<void()> ConnectFail;
    std::function<void(const httpRequest&)> ResponseAbort;
};

class httpClient {
public:
    // The connection's states; SetState is the one place that changes it,
    // and the state alone says what the worker and the watchdog do.
    enum class State {
        Closed,    // no connection; the next posted request opens one
        Opening,   // the worker is opening a connection for a waiting request
        Idle,      // open, no request under way; the inactivity timer closes it quietly
        Serving,   // open, the worker is inside the active request; the timer breaks it
        TimedOut,  // the timer broke the connection under the active request; the worker ends it
        Stopped,   // shut down: requests are refused, the worker ends what it holds and quits
    };

    // Where the active request was when it failed, for the log.
    enum class Phase {
        SendingHead,  // the head going out (the server may first be reached here)
        SendingBody,  // the body's blocks going out
        Waiting,      // the request ended, its answer's head awaited
        Reading,      // the answer's body coming in
    };

    // `handover` runs the events of owners with AutoSyncEvents; it must
    // outlive the client. `transport` may be null (every opening then fails
    // with an error).
    httpClient(std::unique_ptr<http::Transport> transport, UiHandover* handover, ConnectionEvents events,
               std::chrono::milliseconds inactivity = std::chrono::seconds(90));
    ~httpClient();  // Shutdown
    httpClient(const httpClient&) = delete;
    httpClient& operator=(const httpClient&) = delete;

    // Takes effect when the connection is next opened. A port that is not a
    // number means 80.
    void SetServer(const std::wstring& addr, const std::wstring& port);
    std::wstring ServerAddr() const;
    std::wstring ServerPort() const;

    // Joins the end of the queue; opens the connection if it is not open.
    // After Shutdown the request ends at once with the abort event.
    void Post(RequestOwner& owner, httpRequest request);

    // Aborts the active request and then every waiting one (one abort event
    // each, in queue order, none sent), closes the connection, cancels the
    // hand-over and joins the worker. Safe to call twice.
    void Shutdown();

    State state() const;
    static const wchar_t* StateName(State s);
    static const wchar_t* PhaseName(Phase p);

private:
    struct Queued {
        RequestOwner* owner;
        httpRequest request;
    };
    // How serving a request ended, as the worker saw it. Whether the timer
    // or a shutdown was behind a failure the state says, not the outcome.
    struct Outcome {
        enum Kind {
            Answered,  // the answer is complete, or the owner ended the request before sending it
            Dropped,   // the owner ended the request in the middle (RequestEvent::Finish)
            Failed,    // a transport call failed, or the hand-over was cancelled
        } kind = Answered;
        Phase phase = Phase::SendingHead;
        Error error;
    };
    // Why the active request failed.
    enum class Cause { ConnectError, ConnectFail, Broken, TimedOut, Stopped };
    using Lock = std::unique_lock<std::mutex>;

    void SetState(State next, std::wstring_view why);  // lock held
    void Touch();                                       // lock held: restart the inactivity timer
    void TouchUnlocked();
    void Worker();
    void Watchdog();
    // Opens the connection for the request at the queue's front.
    void OpenConnection(Lock& lock);
    // Tells a request's abort, its partial file already gone: whoever hears
    // of the abort finds the destination as it was and nothing beside it.
    void TellAbort(httpRequest& request);
    // Serves the active request over `conn`; the lock is not held.
    Outcome Serve(Queued& active, http::Connection& conn);
    // Ends the active request after Serve, by its outcome and the state.
    void Finished(Lock& lock, Queued active, const Outcome& outcome);
    bool RunEvent(RequestOwner& owner, const std::function<void()>& event);
    void Fail(Lock& lock, Queued active, Cause cause);
    void CloseConnection(Lock& lock, std::wstring_view why);

    std::unique_ptr<http::Transport> transport_;
    UiHandover* handover_;
    ConnectionEvents events_;
    const std::chrono::milliseconds inactivity_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;   // the worker: a request, or stop
    std::condition_variable timer_;  // the watchdog: a new state or deadline
    State state_ = State::Closed;
    std::wstring addr_ = L"localhost", port_ = L"6060";
    std::deque<Queued> queue_;
    std::unique_ptr<http::Connection> conn_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<char> buffer_;
    std::thread worker_, watchdog_;
};

}  // namespace bv
