// A scratch folder for one test, removed afterwards: reachable through a
// Windows path in both builds (natively a drive letter of its own mapped to
// it), with the helpers to read and write whole files through the file
// services.
#pragma once
#include <string>

namespace bv::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The Windows path, with a trailing "\".
    const std::wstring& root() const { return root_; }
    // The host path.
    const std::string& host() const { return host_; }
    std::wstring operator/(const std::wstring& name) const { return root_ + name; }
    // Makes the folder the current directory until destruction.
    void Enter();

private:
    std::wstring root_;
    std::string host_;
    std::string previous_;
};

// A whole file through the file services; a failure throws.
std::string ReadAll(const std::wstring& path);
void WriteAll(const std::wstring& path, const std::string& bytes);

}  // namespace bv::test
