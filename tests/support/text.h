// Wide texts as UTF-8, for test messages and for comparing with what the
// file services and the servers see as bytes.
#pragma once
#include <string>
#include <string_view>

#include "platform/os.h"

namespace bv::test {

inline std::string Narrow(std::wstring_view text) { return os::ToUtf8(text); }

}  // namespace bv::test
