// The transfer client module: created right after the wizard window, it sets
// up the notification mailbox and owns the one HTTP connection with its
// request components; destroyed last, it shuts the connection down (abort,
// join the worker) and only then frees the mailbox's list.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_transport.h"
#include "platform/ui_handover.h"
#include "transfer/http_client.h"
#include "base/error.h"

namespace bv {

class TdmClient {
public:
    struct Setup {
        std::unique_ptr<http::Transport> transport;  // null: every connection attempt fails
        UiHandover* handover = nullptr;  // null: events run on the worker thread
        // A handover the module keeps for its life, taken when `handover`
        // is null (the program's: a message-only window of the creating
        // thread).
        std::unique_ptr<UiHandover> ownHandover;
        std::chrono::milliseconds inactivity = std::chrono::seconds(90);  // tests shorten it
    };

    // The program composes its module from the system's internet API and a
    // window handover (main.cpp, bvsync); without a transport every
    // connection attempt fails.
    TdmClient();
    explicit TdmClient(Setup setup);
    ~TdmClient();
    TdmClient(const TdmClient&) = delete;
    TdmClient& operator=(const TdmClient&) = delete;

    void DataModuleCreate();
    void DataModuleDestroy();

    // Fetches HostFileName from the server URL ("host", or "host:port" for
    // another port than 80) into DestFileName in the background; the
    // outcome arrives through the mailbox (Download, set by the caller).
    // The blocks go into DestFileName + ".part", which replaces DestFileName
    // only when the answer is complete.
    void FileFromURL(const std::wstring& URL, const std::wstring& HostFileName, const std::wstring& DestFileName);

    // Sync-server operations, at the connection's current server
    // ("localhost" port 6060 until FileFromURL sets the web server). Each
    // returns at once; the outcome arrives through the mailbox, which the
    // caller resets first (NotifyCode Hello, FileList, FileSent, Download).

    // Sends the local file FileName with a PUT to "/UPLOAD"; ends with
    // "Done, Status = <code> <reason>" (FileSent). A file that cannot be
    // opened, or of 4 GiB or more, when posted or when its turn comes, is not
    // sent: "Not sent: " + FileName.
    void UploadFile(const std::wstring& ClientID, const std::wstring& HerdCode, const std::wstring& FileName);
    // Fetches the server path FileName ("/NAME") for the herd and client
    // into IncomingFolder + FileName, as FileFromURL does (Download).
    void FileFromServer(const std::wstring& ClientID, const std::wstring& HerdCode, const std::wstring& FileName);

    // Remote calls on "/BVSYNC"; their results go to helloResult,
    // GetFilesResult, FileToServerResult and FileFromServerResult on the
    // user-interface thread. A call whose connection fails before its answer
    // is complete is sent again up to 2 more times. False (nothing posted)
    // for text that XML cannot carry. The client comes before the herd, as
    // in UploadFile and FileFromServer.
    bool RemoteHello(const std::wstring& name);
    bool RemoteGetFiles(const std::wstring& clientId, const std::wstring& herdCode);
    bool RemoteFileToServer(const std::wstring& clientId, const std::wstring& herdCode,
                            const std::wstring& fileName, const std::string& data);
    bool RemoteFileFromServer(const std::wstring& clientId, const std::wstring& herdCode,
                              const std::wstring& fileName);

    // The connection's events.
    void httpClientConnect();
    void httpClientConnectError();
    void httpClientConnectFail();
    void httpClientResponseAbort(const httpRequest& request);

    // A folder prefix for every destination; empty.
    std::wstring IncomingFolder;

    httpClient& connection() { return *httpClient_; }

private:
    class Download;
    class Upload;
    class RemoteModule;
    // Posts a call's document; its result goes to `handler`. `name` is the
    // remote function's, for the log.
    bool PostCall(const wchar_t* name, Result<std::string> body, void (&handler)(const xmlrpc::Value&));
    std::unique_ptr<UiHandover> ownHandover_;
    std::unique_ptr<Download> drFileFromServer_;
    std::unique_ptr<Upload> drFileToServer_;
    std::unique_ptr<RemoteModule> SyncClientModule_;
    std::unique_ptr<httpClient> httpClient_;
};

// The program's one module; null before start-up creates it.
extern TdmClient* dmClient;

// n * 100 / total, to the nearest integer, a half to the even neighbour; 0
// when total is not above 0.
int32_t PercentHalfEven(int64_t n, int64_t total);

// The SHA-256 an answer's Repr-Digest fields name ("sha-256=:BASE64:" among
// the dictionary's members); none when no field names one. `malformed`: a
// field names one that is not 32 bytes in base64, or two that differ.
std::optional<crypto::Sha256Digest> ReprDigestSha256(const std::vector<http::Header>& headers, bool& malformed);

}  // namespace bv
