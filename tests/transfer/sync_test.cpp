// Requests to the sync server (query escaping, call bodies) and the result
// handlers' mailbox posts and log lines.
#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"
#include "util/log.h"
#include "util/test_switches.h"
#include "transfer/http_client.h"
#include "transfer/notify.h"
#include "transfer/sync_requests.h"
#include "transfer/sync_results.h"

namespace bv {
namespace {

using xmlrpc::Value;

// Escaping rules, as these cases pin them: a space becomes "+"; letters, digits and "$()*,-./:@_"
// pass through unchanged; every other character is sent as "%XX" for each byte of its UTF-8 form,
// in uppercase hex. For example, "ä" has the UTF-8 bytes C3 A4 and so becomes "%C3%A4". A
// character outside the basic plane becomes four escaped bytes, and empty text stays empty.
TEST(SyncRequestTest, QueryValueEscaping) {
    struct Case {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"Herd 12 (A&B).txt", L"Herd+12+(A%26B).txt"},
        {L"Herd 12.dat", L"Herd+12.dat"},
        {L"AZaz09$()*,-./:@_", L"AZaz09$()*,-./:@_"},
        {L"a&b;c=d?e", L"a%26b%3Bc%3Dd%3Fe"},
        {L"+%~#\"'<>[]\\!", L"%2B%25%7E%23%22%27%3C%3E%5B%5D%5C%21"},
        {L"\t\r\n", L"%09%0D%0A"},
        {L"K\u00E4se.txt", L"K%C3%A4se.txt"},
        {L"\u725B \U0001F404.dat", L"%E7%89%9B+%F0%9F%90%84.dat"},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeQueryValue(c.in), c.out);
}

// The query as the connection sends it, after the path.
std::wstring Sent(const QueryEntries& entries) {
    // No path is set, so Target() yields only "?" and the entries joined by "&" in their given
    // order.
    httpRequest request;
    request.query = entries;
    return request.Target();
}

TEST(SyncRequestTest, UploadQuery) {
    // The arguments are client id, herd code and path, but the entries come out as file, herdcode,
    // clientid. The file entry keeps only what follows the last backslash or drive colon, so
    // "C:name.txt" gives "name.txt" and "plain" stays "plain".
    UploadQuery q = BuildUploadQuery(L"7", L"12", L"C:\\Data\\Herd 12.dat");
    EXPECT_EQ(q.escapedName, L"Herd+12.dat");
    EXPECT_EQ(Sent(q.entries), L"?file=Herd+12.dat&herdcode=12&clientid=7");
    EXPECT_EQ(Sent(BuildUploadQuery(L"7", L"12", L"C:name.txt").entries),
              L"?file=name.txt&herdcode=12&clientid=7");
    EXPECT_EQ(Sent(BuildUploadQuery(L"7", L"12", L"plain").entries), L"?file=plain&herdcode=12&clientid=7");
    // A herd code cannot add a query entry of its own.
    EXPECT_EQ(Sent(BuildUploadQuery(L"7", L"12&clientid=99", L"a.dat").entries),
              L"?file=a.dat&herdcode=12%26clientid%3D99&clientid=7");
    // The argument order here is client, then herd. The query still puts herdcode first, and both
    // values are escaped the same way as a file name.
    EXPECT_EQ(Sent(HerdClientQuery(L"C 1", L"H\u00E9rd")), L"?herdcode=H%C3%A9rd&clientid=C+1");
}

// Each builder's body is read back as an XML-RPC call, so what is checked is the method and its
// parameters rather than the exact text. The parameter order is herd code before client id, the
// reverse of the arguments.
TEST(SyncRequestTest, CallBodies) {
    // The length is given explicitly so the leading NUL is kept. The bytes include NUL, 0xFF, CR
    // LF and markup characters, which must come back unchanged through the Base64 parameter.
    std::string data("\0\xFF\r\n<&", 6);
    struct Case {
        Result<std::string> body;
        std::wstring method;
        std::vector<Value> params;
    } cases[] = {
        {HelloCall(L"Anna & Bo"), L"Hello", {Value::String(L"Anna & Bo")}},
        {GetFilesCall(L"7", L"12"), L"GetFiles", {Value::String(L"12"), Value::String(L"7")}},
        {FileToServerCall(L"7", L"12", L"Herd 12.dat", data), L"FileToServer",
         {Value::String(L"12"), Value::String(L"7"), Value::String(L"Herd 12.dat"), Value::Base64(data)}},
        {FileFromServerCall(L"7", L"12", L"/Herd 12.dat"), L"FileFromServer",
         {Value::String(L"12"), Value::String(L"7"), Value::String(L"/Herd 12.dat")}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.body.ok());
        Result<xmlrpc::MethodCall> call = xmlrpc::ReadMethodCall(c.body.value());
        ASSERT_TRUE(call.ok()) << c.body.value();
        EXPECT_EQ(call.value().method, c.method);
        EXPECT_EQ(call.value().params, c.params);
    }
    // BEL is a control character that XML 1.0 text cannot carry, so building the call fails
    // instead of giving a body.
    EXPECT_FALSE(HelloCall(std::wstring(L"bell\x07")).ok());
}

// The date is month, day and two-digit year joined by the first separator, then hours, minutes and
// seconds joined by the second. Each field is zero-padded to two digits, and the defaults are "/"
// and ":".
TEST(SyncResultFormatTest, DatesAndLines) {
    os::DateTimeSeparators slash;
    EXPECT_EQ(FormatFileDate({2024, 4, 2, 9, 5, 7}, slash), L"04/02/24 09:05:07");
    EXPECT_EQ(FormatFileDate({2000, 12, 31, 23, 59, 0}, slash), L"12/31/00 23:59:00");
    os::DateTimeSeparators other{L".", L"-"};
    EXPECT_EQ(FormatFileDate({1999, 1, 9, 0, 0, 1}, other), L"01.09.99 00-00-01");
    // The name is padded with spaces to 32 characters and then followed by a blank and the date.
    // For "a.dat", 5 characters plus 27 spaces make 32. Names of 32 or more characters are neither
    // cut nor padded, just followed by the blank.
    EXPECT_EQ(FileListLine(L"a.dat", L"D"), L"a.dat" + std::wstring(27, L' ') + L" D");
    std::wstring exact(32, L'x'), longer(40, L'y');
    EXPECT_EQ(FileListLine(exact, L"D"), exact + L" D");
    EXPECT_EQ(FileListLine(longer, L"D"), longer + L" D");
}

// The handlers against the real mailbox and log, in a scratch folder.
class SyncResultTest : public testing::Test {
protected:
    // Entering the scratch folder first makes the log file land there, which is where Logged()
    // reads it relative to dir_.
    void SetUp() override {
        dir_.Enter();
        StartLog();
        Notify.Init(NotifyCode::KeepList);
        Notify.Init(NotifyCode::FileList);
    }
    // Clearing the switches puts the clock back, and Idle resets the mailbox, so the next test
    // starts from the same state.
    void TearDown() override {
        SetTestSwitches();
        Notify.Init(NotifyCode::Idle);
    }

    // Logging on, into a new file, at a fixed time.
    static void StartLog() {
        // With a fixed clock every line gets the same stamp, and Logged() strips that stamp
        // anyway.
        SetTestSwitches({.logClock = [] { return os::LocalTime{2024, 4, 2, 9, 5, 7, 123}; }});
        DeepLogging = true;
    }

    // The texts of the log's lines after the begin line: what follows the
    // stamp's ":  ", and for client lines what follows the thread ids.
    std::vector<std::wstring> Logged() {
        std::vector<std::wstring> out;
        // If no log file was ever started, nothing was logged.
        if (LogFileName().empty()) return out;
        std::string all = test::ReadAll(dir_ / LogFileName());
        size_t start = 0;
        // The text is split on CR LF, so a last piece without CR LF is not returned.
        for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
            std::string line = all.substr(start, end - start);
            line = line.substr(line.find(":  ") + 3);
            // Calling rfind at position 0 tests for a prefix.
            if (line.rfind("   (logg) Client: M", 0) == 0) {
                // Past the two thread ids, each padded to five places.
                size_t j = line.find(" C", 19) + 2;
                while (j < line.size() && line[j] == ' ') ++j;
                while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
                // The extra 1 skips the single separator after the second thread id's digits.
                line = line.substr(j + 1);
            }
            out.push_back(os::FromAnsi(line));
        }
        // The first line is the one written when the log starts, so dropping it leaves only the
        // handlers' own lines.
        if (!out.empty() && out.front() == L"Logging begun.") out.erase(out.begin());
        return out;
    }

    test::ScratchDir dir_;
};

// This is the record shape the file-list handler reads: a struct with a "filename" string and a
// "filedate" date.
Value File(const std::wstring& name, xmlrpc::DateTime date) {
    return Value::Struct({{L"filename", Value::String(name)}, {L"filedate", Value::Date(date)}});
}

// Values that are not strings are rendered as text: I8 as decimal, a struct as "{name: value}".
// Text that is no XML-RPC answer becomes a fault with code 0.
TEST_F(SyncResultTest, HelloPostsTheValueAsText) {
    struct Case {
        Value value;
        std::wstring text;
    } cases[] = {
        {Value::String(L"Hello, Anna"), L"Hello, Anna"},
        {Value::I8(5000000000LL), L"5000000000"},
        {Value::Struct({{L"a", Value::Boolean(true)}}), L"{a: true}"},
        {xmlrpc::AnswerValue("<html/>"), L"fault 0: not an XML-RPC answer: expected <methodResponse>"},
    };
    for (const Case& c : cases) {
        Notify.Init(NotifyCode::Hello);
        // Each case gets its own log file, so Logged() sees only that case's lines.
        StartLog();
        helloResult(c.value);
        TNotify::Fields f = Notify.Read();
        EXPECT_TRUE(f.nfReady);
        EXPECT_EQ(f.nfReturnList, std::vector<std::wstring>{c.text});
        EXPECT_EQ(Logged(), std::vector<std::wstring>{L"Server returned : " + c.text});
    }
}

// An empty array still raises the ready flag but posts no lines.
TEST_F(SyncResultTest, FileListOfNoElementsLogsOnlyTheCount) {
    GetFilesResult(Value::Array({}));
    TNotify::Fields f = Notify.Read();
    EXPECT_TRUE(f.nfReady);
    EXPECT_TRUE(f.nfReturnList.empty());
    EXPECT_EQ(Logged(), std::vector<std::wstring>{L"GetFilesReturned count files 0"});
}

// Only structs that carry a filename give a line, so the plain string and the nested array are
// passed over. A struct without a filedate gives the padded name and an empty date. The logged
// count is all 5 elements, not the 3 lines, and the lines follow the count in the log.
TEST_F(SyncResultTest, FileListLinesPassOverElementsThatAreNoRecords) {
    std::wstring longName = L"a name longer than thirty-two characters.dat";
    GetFilesResult(Value::Array({
        File(L"Herd 12.dat", {2024, 4, 2, 9, 5, 7}),
        Value::String(L"not a record"),
        File(longName, {2023, 12, 31, 23, 59, 59}),
        Value::Array({File(L"nested.dat", {2024, 1, 1, 0, 0, 0})}),
        Value::Struct({{L"filename", Value::String(L"no date")}}),
    }));
    std::vector<std::wstring> lines = {
        L"Herd 12.dat                      04/02/24 09:05:07",
        longName + L" 12/31/23 23:59:59",
        L"no date                          ",
    };
    TNotify::Fields f = Notify.Read();
    EXPECT_TRUE(f.nfReady);
    EXPECT_EQ(f.nfReturnList, lines);
    std::vector<std::wstring> logged = {L"GetFilesReturned count files 5"};
    logged.insert(logged.end(), lines.begin(), lines.end());
    EXPECT_EQ(Logged(), logged);
}

// An empty struct, a string, a default Value and a fault all post the same single error line and
// log it with the handler's prefix.
TEST_F(SyncResultTest, FileListThatIsNoArrayPostsTheError) {
    for (const Value& v : {Value::Struct({}), Value::String(L"x"), Value(),
                           xmlrpc::AnswerValue(xmlrpc::WriteFault(1, L"no such herd"))}) {
        Notify.Init(NotifyCode::FileList);
        StartLog();
        GetFilesResult(v);
        TNotify::Fields f = Notify.Read();
        EXPECT_TRUE(f.nfReady);
        EXPECT_EQ(f.nfReturnList, std::vector<std::wstring>{L"Error geting filelist from server"});
        EXPECT_EQ(Logged(), std::vector<std::wstring>{
                                L"GetFilesResultReturn() got Error geting filelist from server"});
    }
}

// A success of true posts the filesize as decimal, whether it arrives as I8 or Int. A false or
// missing success posts the refusal and logs the whole struct rendered as text. A value that is no
// struct posts and logs nothing, yet the ready flag still goes up.
TEST_F(SyncResultTest, FileToServerRows) {
    struct Case {
        Value value;
        std::vector<std::wstring> lines;
        std::vector<std::wstring> logged;
    } cases[] = {
        {Value::Struct({{L"success", Value::Boolean(true)}, {L"filesize", Value::I8(5000000000LL)}}),
         {L"File received at server 5000000000 bytes"},
         {L"File received at server 5000000000 bytes"}},
        {Value::Struct({{L"success", Value::Boolean(true)}, {L"filesize", Value::Int(0)}}),
         {L"File received at server 0 bytes"},
         {L"File received at server 0 bytes"}},
        {Value::Struct({{L"success", Value::Boolean(false)}, {L"filesize", Value::I8(0)}}),
         {L"File NOT received OK at server"},
         {L"File NOT received OK at server.  {success: false, filesize: 0} bytes"}},
        {Value::Struct({{L"filesize", Value::I8(3)}}),
         {L"File NOT received OK at server"},
         {L"File NOT received OK at server.  {filesize: 3} bytes"}},
        {Value::Array({}), {}, {}},
        {xmlrpc::AnswerValue("garbage"), {}, {}},
    };
    for (const Case& c : cases) {
        Notify.Init(NotifyCode::FileSent);
        StartLog();
        FileToServerResult(c.value);
        TNotify::Fields f = Notify.Read();
        EXPECT_TRUE(f.nfReady);
        EXPECT_EQ(f.nfReturnList, c.lines);
        EXPECT_EQ(Logged(), c.logged);
    }
}

// This handler leaves the mailbox alone: the line added before it survives, the ready flag stays
// down and nothing is logged.
TEST_F(SyncResultTest, FileFromServerResultDoesNothing) {
    Notify.Init(NotifyCode::Download);
    Notify.AddLine(L"Saved to x");
    FileFromServerResult(Value::Base64("data"));
    TNotify::Fields f = Notify.Read();
    EXPECT_FALSE(f.nfReady);
    EXPECT_EQ(f.nfReturnList, std::vector<std::wstring>{L"Saved to x"});
    EXPECT_TRUE(Logged().empty());
}

}  // namespace
}  // namespace bv
