// Wide texts as UTF-8, for test messages and for comparing with what the
// file services and the servers see as bytes.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace bv::test {

inline std::string Narrow(std::wstring_view text) { return os::ToUtf8(text); }
// UTF-8 bytes (a test's literal, a server's answer, a file's text) as a wide text.
inline std::wstring Wide(std::string_view utf8) { return os::FromUtf8(utf8); }

// What a scratch stream (tmpfile) standing in for an output holds, read from
// its start; the stream is closed.
inline std::string ReadAndClose(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) s += buf;
    std::fclose(f);
    return s;
}

}  // namespace bv::test
