// Native stand-ins for the settings store's services: a registry kept in
// memory for the life of the process, INI files read and written with the
// profile-file rules (ANSI text, CR LF lines, names compared without regard
// to case, reads cut to kProfileValueMax characters), and a shared documents
// folder on drive C: (mapped with fs::MapDrive).
#include "platform/settings_backend.h"

#include <sys/stat.h>

#include <cerrno>
#include <cwctype>
#include <map>
#include <mutex>

#include "platform/fs.h"
#include "platform/os.h"

namespace bv::platform {
namespace {

// Applies towupper to each character; every name comparison in this file (key paths, value names,
// sections, INI keys) compares these upper-case forms, so "Main" and "MAIN" match.
std::wstring Upper(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(c));
    return out;
}

// Strips spaces and tabs only, from both ends, and an empty or all-blank line gives an empty
// string. For " a b\t", b is 1 and e is 3, giving "a b".
std::wstring TrimBlanks(const std::wstring& text) {
    size_t b = text.find_first_not_of(L" \t");
    if (b == std::wstring::npos) return {};
    size_t e = text.find_last_not_of(L" \t");
    return text.substr(b, e - b + 1);
}

struct StoredValue {
    std::wstring name;
    uint32_t type = 0;
    std::string bytes;
};

// Keys by root and upper-case path; values in the order they were created.
struct MemoryStore {
    std::mutex mutex;
    std::map<std::pair<uint32_t, std::wstring>, std::vector<StoredValue>> keys;
};

MemoryStore& Store() {
    static MemoryStore store;
    return store;
}

// Drops one leading backslash and upper-cases the rest, so "\Software\A" and "SOFTWARE\a" name the
// same key; a trailing backslash is kept.
std::wstring KeyPath(const std::wstring& subKey) {
    return Upper(!subKey.empty() && subKey[0] == L'\\' ? subKey.substr(1) : subKey);
}

class MemoryKey : public RegistryKey {
public:
    explicit MemoryKey(std::pair<uint32_t, std::wstring> id) : id_(std::move(id)) {}

    // Keeps only the low 16 bits of each character, low byte first, plus the terminating NUL: L"A"
    // becomes 41 00 00 00.
    bool SetString(const std::wstring& name, const std::wstring& value) override {
        std::string bytes;
        for (wchar_t c : value + L'\0') {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
        }
        return SetRaw(name, kRegSz, bytes);
    }

    // A name that matches an existing one without regard to case replaces that value's type and
    // data in place, keeping the stored spelling and position; a new name goes to the end. Always
    // answers true.
    bool SetRaw(const std::wstring& name, uint32_t type, const std::string& bytes) override {
        std::lock_guard<std::mutex> lock(Store().mutex);
        // operator[] creates the entry if it is missing, for instance after DeleteKey, so a write
        // through an older handle makes the key exist again.
        auto& values = Store().keys[id_];
        for (StoredValue& v : values) {
            if (Upper(v.name) == Upper(name)) {
                v.type = type;
                v.bytes = bytes;
                return true;
            }
        }
        values.push_back({name, type, bytes});
        return true;
    }

    std::vector<RegistryValueInfo> Values() override {
        std::lock_guard<std::mutex> lock(Store().mutex);
        std::vector<RegistryValueInfo> out;
        for (const StoredValue& v : Store().keys[id_]) out.push_back({v.name, v.type});
        return out;
    }

    // value is cleared first, so it is empty whenever false is returned. False also comes back for
    // a missing name and for a type that is neither kRegSz nor kRegExpandSz. Units are read in
    // pairs up to the first NUL unit, and an odd last byte is ignored.
    bool GetString(const std::wstring& name, std::wstring& value) override {
        std::lock_guard<std::mutex> lock(Store().mutex);
        value.clear();
        for (const StoredValue& v : Store().keys[id_]) {
            if (Upper(v.name) != Upper(name)) continue;
            if (v.type != kRegSz && v.type != kRegExpandSz) return false;
            for (size_t i = 0; i + 1 < v.bytes.size(); i += 2) {
                wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(v.bytes[i]) |
                                                 (static_cast<unsigned char>(v.bytes[i + 1]) << 8));
                if (c == L'\0') break;
                value.push_back(c);
            }
            return true;
        }
        return false;
    }

    void Flush() override {}

private:
    std::pair<uint32_t, std::wstring> id_;
};

class MemoryRegistry : public Registry {
public:
    // The third argument is ignored. keys[id] makes an empty entry so the new key already exists
    // for Values; an existing key keeps its values, and parent paths get no entries of their own.
    std::unique_ptr<RegistryKey> CreateKey(uint32_t root, const std::wstring& subKey,
                                           uint32_t) override {
        std::pair<uint32_t, std::wstring> id{root, KeyPath(subKey)};
        std::lock_guard<std::mutex> lock(Store().mutex);
        Store().keys[id];
        return std::make_unique<MemoryKey>(id);
    }

    // Removes the key and every key below it under the same root: for "A" that means "A" and "A\B"
    // but not "AB", because the prefix tested includes the backslash. Answers true even when
    // nothing matched.
    bool DeleteKey(uint32_t root, const std::wstring& subKey) override {
        std::wstring path = KeyPath(subKey);
        std::lock_guard<std::mutex> lock(Store().mutex);
        for (auto it = Store().keys.begin(); it != Store().keys.end();) {
            bool below = it->first.first == root &&
                         (it->first.second == path || it->first.second.rfind(path + L"\\", 0) == 0);
            it = below ? Store().keys.erase(it) : std::next(it);
        }
        return true;
    }
};

// An INI file as lines; a missing file has none.
std::vector<std::wstring> ReadLines(const std::wstring& path, bool& exists) {
    // CR LF, a lone CR and a lone LF each end a line. A last line without an ending is kept only
    // when it is not empty, so "a\r\nb" and "a\r\nb\r\n" both give a, b. Any read failure counts
    // as a missing file.
    std::vector<std::wstring> lines;
    Result<std::string> bytes = fs::ReadFile(path);
    exists = bytes.ok();
    if (!exists) return lines;
    std::wstring text = os::FromAnsi(bytes.value());
    std::wstring current;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' || text[i] == L'\n') {
            lines.push_back(current);
            current.clear();
            if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
        } else {
            current.push_back(text[i]);
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

// After trimming, the line must start with '[' and contain a ']'; anything after the first ']' is
// ignored and the name is trimmed, so "[ Main ] x" names Main.
bool IsSection(const std::wstring& line, std::wstring& name) {
    std::wstring t = TrimBlanks(line);
    if (t.size() < 2 || t.front() != L'[') return false;
    size_t close = t.find(L']');
    if (close == std::wstring::npos) return false;
    name = TrimBlanks(t.substr(1, close - 1));
    return true;
}

bool IsKey(const std::wstring& line, std::wstring& key, std::wstring& value) {
    size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) return false;
    key = TrimBlanks(line.substr(0, eq));
    value = TrimBlanks(line.substr(eq + 1));
    return true;
}

class IniProfile : public ProfileFile {
public:
    // Answers the first match, looking only at lines under a header with the wanted name, and
    // every later header with that name is searched too; a missing file or key gives fallback.
    // Found or not, the result is cut to kProfileValueMax characters.
    std::wstring ReadString(const std::wstring& path, const std::wstring& section,
                            const std::wstring& key, const std::wstring& fallback) override {
        bool exists = false;
        std::wstring current, k, v, result = fallback;
        bool inSection = false;
        for (const std::wstring& line : ReadLines(path, exists)) {
            if (IsSection(line, current)) {
                inSection = Upper(current) == Upper(section);
            } else if (inSection && IsKey(line, k, v) && Upper(k) == Upper(key)) {
                result = v;
                break;
            }
        }
        return result.substr(0, kProfileValueMax);
    }

    // Rewrites the whole file in code page 1252 with CR LF endings. The first matching key in the
    // first matching section is replaced, keeping the file's spelling of the key. Otherwise the
    // new line goes after the section's last non-blank line, or a new section is appended at the
    // end. Example: [A], x=1, blank, [B] with A/y=2 sets sectionEnd to 2 and gives [A], x=1, y=2,
    // blank, [B].
    bool WriteString(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                     const std::wstring& value) override {
        bool exists = false;
        std::vector<std::wstring> lines = ReadLines(path, exists);
        std::wstring current, k, v;
        bool inSection = false, done = false;
        size_t sectionEnd = std::wstring::npos;
        for (size_t i = 0; i < lines.size() && !done; ++i) {
            if (IsSection(lines[i], current)) {
                // The scan ends at the first header after the matching section, so unlike
                // ReadString, a later repeat of that section is never searched.
                if (inSection) break;
                inSection = Upper(current) == Upper(section);
                if (inSection) sectionEnd = i + 1;
            } else if (inSection) {
                if (IsKey(lines[i], k, v) && Upper(k) == Upper(key)) {
                    lines[i] = k + L"=" + value;
                    done = true;
                } else if (!TrimBlanks(lines[i]).empty()) {
                    sectionEnd = i + 1;
                }
            }
        }
        if (!done) {
            // With no matching section, the header goes at the end and the key directly after it.
            if (sectionEnd == std::wstring::npos) {
                lines.push_back(L"[" + section + L"]");
                sectionEnd = lines.size();
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), key + L"=" + value);
        }
        std::string bytes;
        for (const std::wstring& line : lines) bytes += os::ToAnsi(line) + "\r\n";
        return fs::WriteFile(path, bytes).ok();
    }
};

}  // namespace

Registry& SystemRegistry() {
    static MemoryRegistry registry;
    return registry;
}

ProfileFile& SystemProfile() {
    static IniProfile profile;
    return profile;
}

std::wstring CommonDocumentsFolder() { return L"C:\\Users\\Public\\Documents"; }

// mkdir makes only the last folder of the path, so its parent must already exist, and a folder
// that already exists also fails. The mode is reduced by the process umask.
Result<void> CreateSingleFolder(const std::wstring& path) {
    if (::mkdir(fs::HostPath(path).c_str(), 0755) == 0) return {};
    return os::LastError(path);
}

}  // namespace bv::platform
