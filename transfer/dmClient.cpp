// The transfer client module: its creation and destruction, the connection's
// events, and the background file download streamed to disk block by block.
#include "transfer/dmClient.h"

#include <algorithm>
#include <cwctype>

#include "platform/fs.h"
#include "platform/os.h"
#include "util/log.h"
#include "transfer/notify.h"
#include "transfer/sync_requests.h"
#include "transfer/sync_results.h"
#include "transfer/xmlrpc.h"
#include "util/host_port.h"

namespace bv {

TdmClient* dmClient = nullptr;

int32_t PercentHalfEven(int64_t n, int64_t total) {
    if (total <= 0) return 0;
    int64_t scaled = n * 100;
    int64_t q = scaled / total, r = scaled % total;
    if (2 * r > total || (2 * r == total && q % 2 != 0)) ++q;
    return static_cast<int32_t>(q);
}

// The last segment of a path: what follows the last "\\", "/" or ":".
static std::wstring LastSegment(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/:");
    return path.substr(cut == std::wstring::npos ? 0 : cut + 1);
}

// The SHA-256 an answer's Repr-Digest fields name (a dictionary of
// structured fields: "sha-256=:BASE64:", other algorithms beside it): none
// when no field names one; `malformed` when one does but its value is not
// 32 bytes in base64, a digest that nothing can match.
std::optional<crypto::Sha256Digest> ReprDigestSha256(const std::vector<http::Header>& headers, bool& malformed) {
    malformed = false;
    std::optional<crypto::Sha256Digest> found;
    auto trim = [](std::wstring_view v) {
        while (!v.empty() && (v.front() == L' ' || v.front() == L'\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == L' ' || v.back() == L'\t')) v.remove_suffix(1);
        return v;
    };
    for (const http::Header& h : headers) {
        std::wstring name = h.first;
        for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
        if (name != L"repr-digest") continue;
        std::wstring_view rest = h.second;
        while (!rest.empty()) {
            size_t comma = rest.find(L',');
            std::wstring_view member = trim(rest.substr(0, comma));
            rest = comma == std::wstring_view::npos ? std::wstring_view{} : rest.substr(comma + 1);
            size_t eq = member.find(L'=');
            std::wstring key(trim(member.substr(0, eq)));
            for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
            if (key != L"sha-256") continue;
            std::wstring_view value = eq == std::wstring_view::npos ? std::wstring_view{} : trim(member.substr(eq + 1));
            // Parameters (";...") after the value are passed over.
            size_t semicolon = value.find(L';');
            if (semicolon != std::wstring_view::npos) value = trim(value.substr(0, semicolon));
            std::string text, bytes;
            bool ascii = value.size() >= 2 && value.front() == L':' && value.back() == L':';
            for (wchar_t c : value.substr(ascii ? 1 : 0, ascii ? value.size() - 2 : 0)) {
                if (c > 0x7f) ascii = false;
                text.push_back(static_cast<char>(c));
            }
            crypto::Sha256Digest digest{};
            if (!ascii || !xmlrpc::DecodeBase64(text, bytes) || bytes.size() != digest.size() ||
                (found && !std::equal(bytes.begin(), bytes.end(), found->begin()))) {
                malformed = true;
                continue;
            }
            std::copy(bytes.begin(), bytes.end(), digest.begin());
            found = digest;
        }
    }
    return found;
}

// The download request component: GET of the request's path, the answer
// written into the file named by the request's fileName, in three steps:
// the head, each block, the end.
class TdmClient::Download : public RequestOwner {
public:
    explicit Download(TdmClient& module) : module_(module) {}
    int AutoRepost() const override { return 0; }
    bool AutoSyncEvents() const override { return true; }

    void BeginRequest(RequestEvent& e) override {
        e.head.method = L"GET";
        e.head.contentLength = 0;
    }

    void DataReceived(RequestEvent& e) override {
        const bool ok = e.response.status == 200;
        if (e.first) Head(e, ok);
        if (ok) {
            Notify.SetStatusText(std::to_wstring(e.bytesReceived) + L" bytes");
            Block(e);
        } else {
            e.request.error.assign(e.block);
        }
        if (e.complete) {
            if (ok && !e.request.fileName.empty()) Complete(e.request);
            Notify.SetReady(true);
        } else {
            int64_t length = e.response.contentLength < 0 ? 0 : e.response.contentLength;
            WriteLog(L"drFileFromServerDataReceived, not done, contentlength = " + std::to_wstring(length));
            Notify.SetProgress(PercentHalfEven(e.bytesReceived, length));
        }
    }

private:
    // The answer's head: a 200 starts the partial file beside the
    // destination, which replaces the destination only once the answer is
    // complete, so a cut or an abort leaves the old file as it was. Any
    // other status is "Failed", and nothing is written.
    void Head(RequestEvent& e, bool ok) {
        httpRequest& request = e.request;
        std::wstring summary = L"Status: " + std::to_wstring(e.response.status) + L" " + e.response.reason + L"\r\n";
        for (const http::Header& h : e.response.headers) summary += h.first + L": " + h.second + L"\r\n";
        WriteLog(L"drFileFromServerDataReceived, " + summary);
        if (!ok) {
            Notify.AddLine(L"Failed");
            WriteLog(L"drFileFromServerDataReceived, failed.");
            request.code = e.response.status;
            return;
        }
        if (request.fileName.empty()) return;
        const std::wstring dest = module_.IncomingFolder + request.fileName;
        if (fs::IsDeviceName(LastSegment(dest))) {
            request.failure = L"the name is a device's, not a file's";
            return;
        }
        request.partial.emplace(dest);
        Result<void> created = request.partial->Create();
        if (!created) request.failure = L"the partial file could not be made: " + os::NativeText(created.error());
        // An answer that names its body's digest is kept only when what
        // arrives has it: a body cut short and reported as whole (a chunked
        // answer on a closing connection) or changed on the way is refused.
        bool malformed = false;
        request.expectedDigest = ReprDigestSha256(e.response.headers, malformed);
        if (malformed) {
            request.failure = L"the answer's Repr-Digest is not a SHA-256 in base64";
        } else if (request.expectedDigest) {
            request.bodyHash = std::make_unique<crypto::Sha256>();
            if (!request.bodyHash->Reset()) request.failure = L"the body's digest cannot be computed";
        }
    }

    // A block of a 200 answer goes onto the end of the partial file. Once a
    // block could not be written the file is not whole: the rest is not
    // written and the download ends as not saved.
    void Block(RequestEvent& e) {
        httpRequest& request = e.request;
        if (!request.partial || !request.failure.empty() || e.block.empty()) return;
        if (request.bodyHash && !request.bodyHash->Update(e.block.data(), e.block.size())) {
            request.failure = L"the body's digest cannot be computed";
            return;
        }
        Result<void> written = request.partial->file().Write(e.block.data(), e.block.size());
        if (!written) {
            uint64_t offset = static_cast<uint64_t>(e.bytesReceived) - e.block.size();
            request.failure = L"the block at offset " + std::to_wstring(offset) +
                              L" could not be written: " + os::NativeText(written.error());
        }
    }

    // The whole answer is in: the partial file takes the destination's
    // place, or goes.
    void Complete(httpRequest& request) {
        if (request.failure.empty() && request.bodyHash) {
            crypto::Sha256Digest got{};
            if (!request.bodyHash->Final(got))
                request.failure = L"the body's digest cannot be computed";
            else if (got != *request.expectedDigest)
                request.failure = L"the body's SHA-256 is not the one its Repr-Digest names (cut or changed on the way)";
        }
        request.bodyHash.reset();
        if (request.failure.empty() && request.partial) {
            Result<void> placed = request.partial->Commit();
            if (!placed) request.failure = L"the old file could not be replaced: " + os::NativeText(placed.error());
        }
        request.partial.reset();
        if (request.failure.empty()) {
            std::wstring line = L"Saved to " + request.fileName;
            Notify.AddLine(line);
            WriteLog(L"drFileFromServerDataReceived, done, " + line);
        } else {
            Notify.AddLine(L"Not saved: " + request.fileName);
            WriteLog(L"drFileFromServerDataReceived, not saved, " + request.fileName + L": " + request.failure);
        }
    }

    TdmClient& module_;
};

// The size of a file, or -1 when it cannot be opened for reading.
static int64_t SizeOfFile(const std::wstring& path) {
    Result<uint64_t> size = fs::OpenedFileSize(path);
    return size ? static_cast<int64_t>(size.value()) : -1;
}

// The upload request component: PUT of the file named by the "file" entry to
// "/UPLOAD", its events on the worker thread, the body read from the file
// one block at a time.
class TdmClient::Upload : public RequestOwner {
public:
    explicit Upload(TdmClient& module) : module_(module) {}
    int AutoRepost() const override { return 0; }
    bool AutoSyncEvents() const override { return false; }

    void BeginRequest(RequestEvent& e) override {
        const std::wstring server = module_.httpClient_->ServerAddr();
        WriteLog(L"drFileToServerBeginRequest beginning PUT for " + server);
        const std::wstring& file = e.request.fileName;
        // UploadFile checked the file when it was posted; one that has gone
        // or been locked since (behind a long download, say) is not sent at
        // all: an empty body would replace the server's copy.
        int64_t size = SizeOfFile(file);
        if (size < 0 || size > http::kMaxRequestBody) {
            WriteLog(L"drFileToServerBeginRequest, not sent, " + file +
                     (size < 0 ? L": the file cannot be opened" : L": the file is too large"));
            Notify.Post({L"Not sent: " + file});
            e.Finish();
            return;
        }
        e.head.method = L"PUT";
        e.head.headers = {{L"Host", server}};
        e.head.contentLength = size;
        WriteLog(L"drFileToServerBeginRequest RequestInfo = " + file);
        WriteLog(L"drFileToServerBeginRequest complete.");
    }

    void DataSent(RequestEvent& e) override {
        if (e.bytesSent >= e.head.contentLength) return;
        // Opened, read and closed for each block: never more than one block
        // of the file in memory.
        size_t want = static_cast<size_t>(
            std::min<int64_t>(e.head.contentLength - e.bytesSent, static_cast<int64_t>(RequestEvent::kMaxBodyBlock)));
        std::string block(want, '\0');
        fs::File file;
        int64_t got = -1;
        if (file.Open(e.request.fileName, fs::FileMode::Read) && file.Seek(static_cast<uint64_t>(e.bytesSent))) {
            Result<size_t> read = file.ReadFull(block.data(), want);
            if (read) got = static_cast<int64_t>(read.value());
        }
        (void)file.Close();
        if (got != static_cast<int64_t>(want)) {
            // The file shrank or became unreadable: the body stops short of
            // its announced length; the server's answer or the inactivity
            // timer ends the request.
            WriteLog(L"drFileToServerDataSent, the file could not be read at offset " + std::to_wstring(e.bytesSent));
            e.request.failure = L"the file could not be read";
            return;
        }
        e.Write(block.data(), block.size());
    }

    void DataReceived(RequestEvent& e) override {
        WriteLog(L"drFileToServerDataReceived, Beginning wait for server.");
        if (!e.complete) return;
        std::wstring line = L"Done, Status = " + std::to_wstring(e.response.status) + L" " + e.response.reason;
        Notify.AddLine(line);
        WriteLog(L"drFileToServerDataReceived, Status = " + line);
        Notify.SetReady(true);
    }

private:
    TdmClient& module_;
};

// The remote-call component on "/BVSYNC": a POST of the call's document, the
// answer collected and handed, read, to the result handler the request
// carries, on the user-interface thread.
class TdmClient::RemoteModule : public RequestOwner {
public:
    // An answer larger than this is not kept; its handler gets a fault.
    static constexpr size_t kMaxAnswer = 64u << 20;

    int AutoRepost() const override { return 2; }
    bool AutoSyncEvents() const override { return true; }

    void BeginRequest(RequestEvent& e) override {
        e.request.answer.clear();  // a call sent again starts afresh
        e.request.failure.clear();
        e.head.method = L"POST";
        e.head.headers = {{L"Content-Type", L"text/xml"}};
        e.head.contentLength = static_cast<int64_t>(e.request.body.size());
    }

    void DataSent(RequestEvent& e) override {
        size_t at = static_cast<size_t>(e.bytesSent);
        if (at >= e.request.body.size()) return;
        e.Write(e.request.body.data() + at, std::min(e.request.body.size() - at, RequestEvent::kMaxBodyBlock));
    }

    void DataReceived(RequestEvent& e) override {
        httpRequest& request = e.request;
        xmlrpc::Value value;
        if (request.answer.size() + e.block.size() > kMaxAnswer) {
            // Nothing more of it is read: the connection is closed under the
            // rest, and the handler gets a fault at once.
            value = xmlrpc::Value::Fault(0, L"answer larger than " + std::to_wstring(kMaxAnswer) + L" bytes");
            e.Finish();
        } else {
            // An answer of announced length is kept in one block of that
            // size rather than one that doubles as it grows.
            if (e.first && e.response.contentLength > 0 && static_cast<uint64_t>(e.response.contentLength) <= kMaxAnswer)
                request.answer.reserve(static_cast<size_t>(e.response.contentLength));
            request.answer.append(e.block.data(), e.block.size());
            if (!e.complete) return;
            value = xmlrpc::AnswerValue(request.answer);
            if (e.response.status != 200 && !value.is(xmlrpc::Type::Fault))
                value = xmlrpc::Value::Fault(0, L"status " + std::to_wstring(e.response.status));
        }
        request.answer = {};
        request.result(value);
    }
};

TdmClient::TdmClient() : TdmClient(Setup{}) {}

TdmClient::TdmClient(Setup setup) {
    DataModuleCreate();
    if (!setup.handover && setup.ownHandover) {
        ownHandover_ = std::move(setup.ownHandover);
        setup.handover = ownHandover_.get();
    }
    drFileFromServer_ = std::make_unique<Download>(*this);
    drFileToServer_ = std::make_unique<Upload>(*this);
    SyncClientModule_ = std::make_unique<RemoteModule>();
    ConnectionEvents events;
    events.Connect = [this] { httpClientConnect(); };
    events.ConnectError = [this] { httpClientConnectError(); };
    events.ConnectFail = [this] { httpClientConnectFail(); };
    events.ResponseAbort = [this](const httpRequest& r) { httpClientResponseAbort(r); };
    httpClient_ = std::make_unique<httpClient>(std::move(setup.transport), setup.handover, std::move(events),
                                               setup.inactivity);
}

TdmClient::~TdmClient() {
    // Abort, join the worker; only then is the mailbox's list freed.
    httpClient_->Shutdown();
    DataModuleDestroy();
}

void TdmClient::DataModuleCreate() {
    WriteLog(L"Created Datamodule.");
    Notify.Init(NotifyCode::KeepList);
}

void TdmClient::DataModuleDestroy() { Notify.DestroyList(); }

void TdmClient::FileFromURL(const std::wstring& URL, const std::wstring& HostFileName,
                            const std::wstring& DestFileName) {
    // "host:port" names another port than 80 (test rigs, mirrors). A text
    // that is no host:port goes whole to the name lookup, which refuses it,
    // rather than to another server's port 80.
    std::optional<HostPort> server = ParseHostPort(URL);
    std::wstring host = server ? server->host : URL;
    std::wstring port = server ? std::to_wstring(server->port) : std::wstring(L"80");
    httpClient_->SetServer(host, port);
    httpRequest request;
    request.path = HostFileName;
    request.fileName = DestFileName;
    WriteLog(L"FileFromURL, about to post");
    httpClient_->Post(*drFileFromServer_, std::move(request));
    WriteLog(L"FileFromURL, posted.");
}

void TdmClient::UploadFile(const std::wstring& ClientID, const std::wstring& HerdCode,
                           const std::wstring& FileName) {
    UploadQuery q = BuildUploadQuery(ClientID, HerdCode, FileName);
    // A file that cannot be opened has no length to announce, and one of
    // 4 GiB or more a length the connection cannot announce: nothing goes
    // out, the connection is not touched.
    int64_t size = SizeOfFile(FileName);
    if (size < 0 || size > http::kMaxRequestBody) {
        WriteLog(L"UploadFile, " + std::wstring(size < 0 ? L"cannot open " : L"too large to send: ") + FileName);
        Notify.Post({L"Not sent: " + FileName});
        return;
    }
    httpRequest request;
    request.path = kUploadPath;
    request.query = std::move(q.entries);
    request.fileName = FileName;
    WriteLog(L"UploadFile, about to post " + q.escapedName + L", " + HerdCode + L", " + ClientID + L" ");
    httpClient_->Post(*drFileToServer_, std::move(request));
    WriteLog(L"UploadFile, posted.");
}

void TdmClient::FileFromServer(const std::wstring& ClientID, const std::wstring& HerdCode,
                               const std::wstring& FileName) {
    httpRequest request;
    request.path = FileName;
    request.query = HerdClientQuery(ClientID, HerdCode);
    request.fileName = FileName;
    WriteLog(L"FileFromServer, about to post " + FileName + L", " + HerdCode + L", " + ClientID + L" ");
    httpClient_->Post(*drFileFromServer_, std::move(request));
    WriteLog(L"FileFromServer, posted.");
}

bool TdmClient::PostCall(const wchar_t* name, Result<std::string> body, void (&handler)(const xmlrpc::Value&)) {
    if (!body) {
        WriteLog(std::wstring(L"Remote call not sent, ") + name + L": " + body.error().detail);
        return false;
    }
    httpRequest request;
    request.path = kSyncModulePath;
    request.body = std::move(body.value());
    request.result = &handler;
    httpClient_->Post(*SyncClientModule_, std::move(request));
    return true;
}

bool TdmClient::RemoteHello(const std::wstring& name) { return PostCall(L"Hello", HelloCall(name), helloResult); }

bool TdmClient::RemoteGetFiles(const std::wstring& clientId, const std::wstring& herdCode) {
    return PostCall(L"GetFiles", GetFilesCall(clientId, herdCode), GetFilesResult);
}

bool TdmClient::RemoteFileToServer(const std::wstring& clientId, const std::wstring& herdCode,
                                   const std::wstring& fileName, const std::string& data) {
    return PostCall(L"FileToServer", FileToServerCall(clientId, herdCode, fileName, data), FileToServerResult);
}

bool TdmClient::RemoteFileFromServer(const std::wstring& clientId, const std::wstring& herdCode,
                                     const std::wstring& fileName) {
    return PostCall(L"FileFromServer", FileFromServerCall(clientId, herdCode, fileName), FileFromServerResult);
}

void TdmClient::httpClientConnect() { ClientLog(L"Connecting..."); }
void TdmClient::httpClientConnectError() { ClientLog(L"ConnectError"); }
void TdmClient::httpClientConnectFail() { ClientLog(L"ConnectFail"); }

void TdmClient::httpClientResponseAbort(const httpRequest& request) {
    // A download cut off leaves its destination as it was: its partial
    // file goes with the request.
    ClientLog(L"Connection failed");
    Notify.Post({L"ResponseAbort"});
}

}  // namespace bv
