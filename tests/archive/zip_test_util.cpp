// Archive test helpers.
#include "tests/archive/zip_test_util.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "archive/unzip.h"
#include "archive/zip_crypto.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "util/log.h"
#include "util/test_switches.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/wine_util.h"
#else
#include <sys/wait.h>

#include <cstdlib>
#endif

namespace bv::test {

// Sorted so callers can compare against a fixed list whatever order the file system lists entries
// in.
std::vector<std::wstring> Listing(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const fs::DirEntry& e : fs::ListDirectory(folder)) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

int RunProgram(const std::string& program, const std::vector<std::wstring>& args, const ScratchDir& dir,
               std::string& output) {
    // Standard output and error both go to this file, which is read into `output` and removed
    // afterwards.
    std::wstring outFile = dir / L"program-output.txt";
#ifdef _WIN32
    // Each part is quoted so a path with spaces stays one argument.
    std::wstring line = L"\"" + HostToWine(program) + L"\"";
    for (const std::wstring& a : args) line += L" \"" + a + L"\"";
    // The handle is inheritable and CreateProcessW is given TRUE for inheriting handles, so the
    // child can write into it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    // Stays 99 when the program never starts.
    DWORD code = 99;
    // A fresh Wine prefix on a busy machine has been seen to refuse a start
    // once; the start is tried again before the program counts as not run.
    bool started = false;
    DWORD startError = 0;
    // Up to three tries, 500 ms apart; startError keeps the last failure's code for the message.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt) Sleep(500);
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        if (!started) startError = GetLastError();
    }
    if (started) {
        (void)test::EndsWithin(pi.hProcess, 120000);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(out);
    // The capture file is removed unread, and `output` names the start failure instead.
    if (!started) {
        output = program + " could not be started: error " + std::to_string(startError);
        (void)fs::RemoveFile(outFile);
        return static_cast<int>(code);
    }
#else
    std::string command = program;
    for (const std::wstring& a : args) command += " '" + os::ToUtf8(a) + "'";
    // The shell sends standard output into the file and standard error after it, so both land in
    // one capture.
    int rc = std::system((command + " >'" + fs::HostPath(outFile) + "' 2>&1").c_str());
    // Anything but a normal exit gives -1.
    int code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
    output = ReadAll(outFile);
    (void)fs::RemoveFile(outFile);
    return static_cast<int>(code);
}

std::wstring ArgPath(const ScratchDir& dir, const std::wstring& name) {
#ifdef _WIN32
    return dir / name;
#else
    return os::FromUtf8(dir.host() + "/" + os::ToUtf8(name));
#endif
}

std::string Deflate(const std::string& plain, int level) {
    z_stream z{};
    // Window bits of -15 give raw deflate with no zlib header or trailer, the form ZIP method 8
    // stores.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus a margin holds the whole output, so a single Z_FINISH call ends the
    // stream; the string is then cut to total_out.
    std::string out(deflateBound(&z, plain.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t Crc32(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Least significant byte first: Le32(0x12345678) is the bytes 78 56 34 12, with Le64 likewise
// putting its low half first.
std::string Le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Le64(uint64_t v) { return Le32(uint32_t(v)) + Le32(uint32_t(v >> 32)); }

std::string BuildZip(const std::vector<FixtureMember>& members, const std::string& comment) {
    std::string out, central;
    for (const FixtureMember& m : members) {
        // Given data wins; otherwise method 8 deflates `plain` and every other method stores it
        // unchanged.
        std::string data = m.data ? *m.data : m.method == 8 ? Deflate(m.plain) : m.plain;
        // Each optional overrides the value computed from the member, so a test can write a CRC or
        // sizes that do not match the data.
        uint32_t crc = m.crc.value_or(Crc32(m.plain));
        uint32_t csize = m.compressedSize.value_or(static_cast<uint32_t>(data.size()));
        uint32_t usize = m.uncompressedSize.value_or(static_cast<uint32_t>(m.plain.size()));
        uint16_t flags = static_cast<uint16_t>(m.flags | (m.descriptor ? 8 : 0));
        // This member's local header offset, written into its directory record.
        uint32_t offset = static_cast<uint32_t>(out.size());
        std::string fields = Le16(flags) + Le16(m.method) + Le16(m.time) + Le16(m.date);
        std::string sizes = Le32(crc) + Le32(csize) + Le32(usize);
        // With a descriptor the header's CRC and sizes are twelve zero bytes and the real values
        // follow the data in a signed descriptor; name and extra go in both headers.
        out += Le32(0x04034B50) + Le16(20) + fields + (m.descriptor ? std::string(12, '\0') : sizes) +
               Le16(static_cast<uint32_t>(m.name.size())) + Le16(static_cast<uint32_t>(m.extra.size())) +
               m.name + m.extra + data;
        if (m.descriptor) out += Le32(0x08074B50) + sizes;
        // The directory record repeats the header fields with the real sizes, then zero comment
        // length, disk and internal attributes, the attributes and the local offset.
        central += Le32(0x02014B50) + Le16(m.madeBy) + Le16(20) + fields + sizes +
                   Le16(static_cast<uint32_t>(m.name.size())) + Le16(static_cast<uint32_t>(m.extra.size())) +
                   Le16(0) + Le16(0) + Le16(0) + Le32(m.attributes) + Le32(offset) + m.name + m.extra;
    }
    uint32_t dirOffset = static_cast<uint32_t>(out.size());
    out += central;
    // End record: both disk numbers 0, the member count twice, the directory's size and offset,
    // then the comment and its length.
    out += Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(static_cast<uint32_t>(members.size())) +
           Le16(static_cast<uint32_t>(members.size())) + Le32(static_cast<uint32_t>(central.size())) +
           Le32(dirOffset) + Le16(static_cast<uint32_t>(comment.size())) + comment;
    return out;
}

FixtureMember PkwareEncrypted(FixtureMember m, const std::string& password, const uint8_t (&random)[10]) {
    // Forced to stored with flag bit 0; BuildZip still takes the CRC from `plain`, matching the
    // CRC the header was made from.
    m.method = 0;
    m.flags = 1;
    uint8_t header[12];
    zip::PkwareCipher cipher;
    cipher.MakeHeader(password, Crc32(m.plain), random, header);
    std::string data = m.plain;
    cipher.Encrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
    m.data = std::string(reinterpret_cast<char*>(header), 12) + data;
    return m;
}

StartupRun ExtractStartupFilesLogged(ScratchDir& dir, const std::wstring& folder, RecordingQuestions& q) {
    // Entering `dir` first puts the log file there, where it is read back from.
    dir.Enter();
    SetTestSwitches();
    DeepLogging = true;
    StartupRun run;
    run.problems = UnzipExtraBaseFiles(folder, L"basefiles.zip", q);
    run.log = ReadAll(dir / LogFileName());
    SetTestSwitches();
    return run;
}

}  // namespace bv::test
