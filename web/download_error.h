// Why a plain download failed, as a value: a kind, the other party's number
// (the HTTP status, or the system's code) and the detail; the words are made
// once, by DownloadErrorText, where a person reads them.
#pragma once
#include <string>

#include "base/error.h"

namespace bv {

// Error::code of a failed plain download.
enum class DownloadError {
    Unreachable = 1,  // no answer: the name lookup, the connection or a read
                      // failed or timed out (native: the system's code)
    Status,           // the server answered with a status outside 200-299
                      // (native: the HTTP status)
    Cut,              // the body ended before its announced length or its
                      // last chunk
    Malformed,        // the answer cannot be trusted: its head or framing is
                      // broken, or a partial answer does not continue the file
    Empty,            // the server sent an empty body
    NotWritten,       // the partial file could not be made, written or
                      // hashed (native: the system's code, when there is one)
    NotPlaced,        // the file arrived whole but could not be put in the
                      // place of its target (native: the system's code)
    Untrusted,        // it arrived whole, but the vendor's signed list does
                      // not vouch for it; it was deleted
    TooSlow,          // fewer than 1 KiB a second arrived over a minute: a
                      // line this slow is given up, not waited on
    Stopped,          // the caller stopped it (the window was closed); what
                      // arrived is kept to be continued
};

// The failure in words, for the log, the status line and standard error:
// the detail, and the system's own text for a system code.
std::wstring DownloadErrorText(const Error& error);

// Whether the server said it has no such file (404 or 410): the answer of a
// folder that holds no variant of a file, as opposed to a failed transfer.
bool IsNotThere(const Error& error);

}  // namespace bv
