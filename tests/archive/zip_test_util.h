// Helpers for the archive tests: listings, running the zip tool, and a
// builder of small hand-made archives for damaged-input cases (the scratch
// folder and the question recorder come from the tests' support library).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/questions.h"
#include "tests/support/recording_questions.h"
#include "tests/support/scratch_dir.h"

namespace bv::test {

// The folder's entries (files and folders, no "." or ".."), sorted.
std::vector<std::wstring> Listing(const std::wstring& folder);

// Runs the program at the host path `program` with `args` (under Wine as a
// Windows process) and answers its exit status; what it wrote to standard
// output and error, in `output`. The capture file lives in `dir`.
int RunProgram(const std::string& program, const std::vector<std::wstring>& args, const ScratchDir& dir,
               std::string& output);
// A path inside `dir` as a program takes it on its command line: the
// Windows path under Wine, the host path natively.
std::wstring ArgPath(const ScratchDir& dir, const std::wstring& name);

struct FixtureMember {
    std::string name;  // raw name bytes
    std::string plain;
    uint16_t method = 0;  // 0 stores, 8 deflates `plain`; others store as given
    uint16_t flags = 0;
    std::optional<uint32_t> crc, compressedSize, uncompressedSize;
    std::string extra;  // same in local and central headers
    uint32_t attributes = 0x20;
    uint16_t time = 0x6000, date = 0x5A21;
    bool descriptor = false;  // sizes and CRC in a data descriptor (flag 3)
    uint16_t madeBy = 20;     // version made by: host system in the high byte
    std::optional<std::string> data;  // stored bytes as given (after method)
};

// `m` stored under PKWARE encryption with `password`: the 12-byte header
// made from `random` (its first ten bytes) and the member's CRC, then the
// encrypted bytes of `plain`.
FixtureMember PkwareEncrypted(FixtureMember m, const std::string& password, const uint8_t (&random)[10]);

std::string Deflate(const std::string& plain, int level = 6);
uint32_t Crc32(const std::string& bytes);
std::string Le16(uint32_t v);
std::string Le32(uint32_t v);
std::string Le64(uint64_t v);
// A complete archive: local records, central directory, end record.
std::string BuildZip(const std::vector<FixtureMember>& members, const std::string& comment = "");

// The start-up files of the installation `folder` extracted from its
// BaseFiles.zip with the log on, run from inside `dir` (where the log file
// goes): the problems noted, and the log's text.
struct StartupRun {
    std::vector<Error> problems;
    std::string log;
};
StartupRun ExtractStartupFilesLogged(ScratchDir& dir, const std::wstring& folder, RecordingQuestions& q);

}  // namespace bv::test
