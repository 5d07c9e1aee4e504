// Hive files: text form, cache, cross-process lock and atomic replacement.
#include "win32/registry/hive.h"

#include <pthread.h>

#include "platform_diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>
#include <unordered_set>

namespace w32reg {

// Converts a tree of keys and values to text and back, and keeps one cached tree per hive file
// that follows the file on disk. Store::Read and Store::Write hold m_mutex, fetch the Hive through
// Get and call Refresh, which parses the file again unless its inode, size and modification time
// match the cached ones. Write also takes the hive's FileLock before Refresh, runs the callback,
// and hands a changed tree to Save, which renames a finished temporary file into place. The order
// mutex, file lock, refresh, change, save is what lets several processes share one file.
std::string Lower(const std::string& s)
{
    std::string out(s);
    // Folds ASCII letters whatever the locale; bytes of 0x80 and above pass unchanged, so UTF-8
    // names keep their length and stay valid.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> SplitPath(const char* path)
{
    std::vector<std::string> parts;
    std::string part;
    // The loop also visits the terminating zero, so the last component is pushed by the same
    // branch as one ended by a backslash. A null path is read as "" and gives an empty list, which
    // callers take as the key itself.
    for (const char* p = path ? path : ""; ; ++p) {
        if (*p == '\\' || *p == 0) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
            if (*p == 0)
                break;
        } else {
            part += *p;
        }
    }
    return parts;
}

// Scans in creation order. The default value is found under the empty name. The pointer aims into
// the vector, so it goes stale once a value is added or erased.
Value* Key::FindValue(const std::string& wanted)
{
    for (Value& v : values)
        if (strcasecmp(v.name.c_str(), wanted.c_str()) == 0)
            return &v;
    return nullptr;
}

Key* Key::FindSubkey(const std::string& wanted) const
{
    // The map is keyed by the folded name, so lookups must fold too; the spelling to show is in
    // Key::name.
    auto it = subkeys.find(Lower(wanted));
    return it == subkeys.end() ? nullptr : it->second.get();
}

Key& Key::AddSubkey(const std::string& wanted, bool* created)
{
    // operator[] inserts an empty slot for an unknown name, so a null slot means the key is new.
    // `created` has to be set before the slot is filled. An existing key keeps its first spelling,
    // and the returned reference survives later insertions because the Key lives on the heap.
    std::unique_ptr<Key>& slot = subkeys[Lower(wanted)];
    if (created)
        *created = !slot;
    if (!slot) {
        slot = std::make_unique<Key>();
        slot->name = wanted;
    }
    return *slot;
}

namespace {

// Starts with ';', so Parse skips it like any other comment line and does not insist on it.
const char* const kHeader = "; win32 registry hive\n";

// Quoted text: '"', '\\' and control bytes escaped with a backslash.
void AppendEscaped(std::string& out, const std::string& text)
{
    // The bytes must be unsigned: as a signed char, a UTF-8 byte such as 0xc3 would be negative,
    // pass the test for control bytes and be printed sign-extended.
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f || c == '"') {
            // A quote becomes \x22, so Unescape can stop at the first bare quote. A newline
            // becomes \x0a, which keeps a value on the single line that Parse expects.
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Key components: '\\' separates them, so it and '%', ']' and control bytes
// are written as %HH.
void AppendKeyComponent(std::string& out, const std::string& name)
{
    for (unsigned char c : name) {
        // '%' is escaped as well, so decoding has one meaning: a key named 50% is written 50%25.
        if (c < 0x20 || c == 0x7f || c == '\\' || c == '%' || c == ']') {
            char hex[8];
            snprintf(hex, sizeof hex, "%%%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
}

int HexDigit(char c)
{
    // Gives -1 for anything that is not a hex digit; callers test the sign before they use the
    // result.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads an escaped run up to `end` (exclusive); false on a bad escape.
bool Unescape(const std::string& text, size_t& pos, char end, std::string& out)
{
    // `pos` enters at the first character after the opening quote and leaves one past the closing
    // one, so the caller can go on from there. On failure `pos` and `out` are left wherever the
    // scan stopped.
    out.clear();
    while (pos < text.size() && text[pos] != end) {
        char c = text[pos++];
        if (c == '\\') {
            if (pos >= text.size())
                return false;
            const char e = text[pos++];
            if (e == '\\') {
                out += '\\';
            } else if (e == 'x' && pos + 1 < text.size() && HexDigit(text[pos]) >= 0 &&
                       HexDigit(text[pos + 1]) >= 0) {
                // Two digits make one byte: \x41 gives 4 * 16 + 1 = 65, the letter A.
                out += static_cast<char>(HexDigit(text[pos]) * 16 + HexDigit(text[pos + 1]));
                pos += 2;
            } else {
                return false;
            }
        } else {
            out += c;
        }
    }
    // The text ran out before the end character, so the quote was never closed.
    if (pos >= text.size())
        return false;
    ++pos;  // the end character
    return true;
}

// Writes a key's own values before it descends, because a value line belongs to the nearest key
// line above it. `path` arrives already escaped; it must not be escaped a second time.
void SerialiseKey(const Key& key, const std::string& path, std::string& out)
{
    out += "[" + path + "]\n";
    for (const Value& v : key.values) {
        if (v.name.empty()) {
            out += "@";
        } else {
            out += "\"";
            AppendEscaped(out, v.name);
            out += "\"";
        }
        out += "=";
        // The sz form suits just those strings whose one zero byte is the last, since ParseValue
        // puts back exactly one. The bytes "ab\0" have their first zero at 2 = size - 1 and
        // qualify; "a\0b\0" has it at 1, not 3, and goes out as hex so that no byte is lost.
        const bool text = v.type == REG_SZ && !v.data.empty() && v.data.back() == 0 &&
                          v.data.find('\0') == v.data.size() - 1;
        if (text) {
            out += "sz:\"";
            AppendEscaped(out, v.data.substr(0, v.data.size() - 1));
            out += "\"";
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t d;
            // Copied in host byte order, which ParseValue mirrors. A REG_DWORD of another length
            // falls through to the hex form.
            std::memcpy(&d, v.data.data(), 4);
            char buf[32];
            snprintf(buf, sizeof buf, "dword:0x%08x", d);
            out += buf;
        } else {
            char buf[32];
            snprintf(buf, sizeof buf, "hex(%u):", v.type);
            out += buf;
            // The comma precedes each byte but the first, so 01 ff becomes "01,ff". Empty data
            // leaves nothing after the colon, which ParseValue reads back as empty.
            for (size_t i = 0; i < v.data.size(); ++i) {
                snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(v.data[i]));
                out += buf;
            }
        }
        out += "\n";
    }
    for (const auto& [lower, child] : key.subkeys) {
        // The root's path is empty, so first-level keys get no leading separator; Parse would
        // refuse the empty component that one would create.
        std::string childPath = path;
        if (!childPath.empty())
            childPath += "\\";
        // Uses the stored spelling and not the folded map key, so the case of a name survives the
        // round trip.
        AppendKeyComponent(childPath, child->name);
        SerialiseKey(*child, childPath, out);
    }
}

// Expects a non-empty line and a fresh Value. '@' leaves the name empty, which is how the default
// value is stored; a quoted empty name is refused, so that value has a single spelling in the
// file.
bool ParseValue(const std::string& line, Value& v)
{
    size_t pos = 0;
    if (line[0] == '@') {
        pos = 1;
    } else if (line[0] == '"') {
        pos = 1;
        if (!Unescape(line, pos, '"', v.name) || v.name.empty())
            return false;
    } else {
        return false;
    }
    // `pos` is at most line.size() here, which compare accepts; beyond that it would throw. A line
    // that ends after the name simply fails to match.
    if (line.compare(pos, 1, "=") != 0)
        return false;
    ++pos;
    if (line.compare(pos, 4, "sz:\"") == 0) {
        pos += 4;
        // The closing quote must be the last character of the line; trailing text makes the line
        // malformed.
        if (!Unescape(line, pos, '"', v.data) || pos != line.size())
            return false;
        v.type = REG_SZ;
        // Puts back the terminating zero that SerialiseKey left out.
        v.data += '\0';
        return true;
    }
    if (line.compare(pos, 6, "dword:") == 0) {
        const std::string num = line.substr(pos + 6);
        // Exactly "0x" and eight digits, so the sum below cannot overflow 32 bits: 0x00000010
        // gives 16.
        if (num.size() != 10 || num.compare(0, 2, "0x") != 0)
            return false;
        uint32_t d = 0;
        for (size_t i = 2; i < 10; ++i) {
            const int h = HexDigit(num[i]);
            if (h < 0)
                return false;
            d = d * 16 + static_cast<uint32_t>(h);
        }
        v.type = REG_DWORD;
        v.data.assign(reinterpret_cast<const char*>(&d), 4);
        return true;
    }
    if (line.compare(pos, 4, "hex(") == 0) {
        pos += 4;
        char* end = nullptr;
        // strtoul sets errno on overflow but does not clear it on success, so an old error would
        // otherwise reject a good number.
        errno = 0;
        const unsigned long type = strtoul(line.c_str() + pos, &end, 10);
        if (end == line.c_str() + pos || errno || type > 0xffffffffUL || std::strncmp(end, "):", 2) != 0)
            return false;
        v.type = static_cast<DWORD>(type);
        pos = static_cast<size_t>(end - line.c_str()) + 2;
        v.data.clear();
        // Each pass takes two digits and then, unless the line ends, a comma that must have
        // something after it. For "01,ff" the offset moves 2, 3, 5 and stops; "01," is refused.
        while (pos < line.size()) {
            if (pos + 2 > line.size() || HexDigit(line[pos]) < 0 || HexDigit(line[pos + 1]) < 0)
                return false;
            v.data += static_cast<char>(HexDigit(line[pos]) * 16 + HexDigit(line[pos + 1]));
            pos += 2;
            if (pos < line.size()) {
                if (line[pos] != ',' || pos + 1 == line.size())
                    return false;
                ++pos;
            }
        }
        return true;
    }
    return false;
}

}  // namespace

std::string Serialise(const Key& root)
{
    std::string out = kHeader;
    // The empty path makes the first key line "[]", the root itself.
    SerialiseKey(root, "", out);
    return out;
}

bool Parse(const std::string& text, Key& root, std::string& error)
{
    // Drops whatever the caller's tree held, so keys that have gone from the file do not linger.
    root = Key();
    Key* current = nullptr;
    // The lower-case value names seen so far in each key: a key of many
    // values is checked for duplicates in linear time, and a key named
    // twice in the file keeps one set of names.
    std::unordered_map<const Key*, std::unordered_set<std::string>> names;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline is still read: `pos` then becomes size + 1 and ends the
        // loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // Accepts files saved with CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        bool ok = true;
        if (line[0] == '[') {
            // A lone "[" fails here too, since its last character is the bracket itself; the
            // substr below can therefore count on two characters.
            if (line.back() != ']') {
                ok = false;
            } else {
                // Each key line starts again from the root, as it names the full path. Parents not
                // yet seen are created on the way, so key lines may come in any order, and a
                // repeated one goes on filling the same key.
                current = &root;
                const std::string inner = line.substr(1, line.size() - 2);
                if (!inner.empty()) {
                    size_t p = 0;
                    size_t depth = 0;
                    for (;;) {
                        // Components are split before they are decoded, so an escaped %5c stays
                        // inside a name and does not separate two keys.
                        size_t q = inner.find('\\', p);
                        if (q == std::string::npos)
                            q = inner.size();
                        std::string component;
                        for (size_t i = p; ok && i < q; ++i) {
                            if (inner[i] == '%') {
                                // Both digits must lie inside this component. In "50%25" the '%'
                                // is at 2 and q is 5, so i + 2 = 4 still fits and the pair decodes
                                // to 0x25, a '%'.
                                if (i + 2 >= q || HexDigit(inner[i + 1]) < 0 || HexDigit(inner[i + 2]) < 0) {
                                    ok = false;
                                } else {
                                    component += static_cast<char>(HexDigit(inner[i + 1]) * 16 + HexDigit(inner[i + 2]));
                                    i += 2;
                                }
                            } else if (inner[i] == ']') {
                                ok = false;
                            } else {
                                component += inner[i];
                            }
                        }
                        // Doubled, leading and trailing backslashes give an empty component and
                        // fail the file, whereas SplitPath quietly drops them.
                        if (!ok || component.empty()) {
                            ok = false;
                            break;
                        }
                        // A key at depth 512 is accepted and one at 513 refused, before AddSubkey
                        // can make the tree any deeper.
                        if (++depth > kMaxKeyDepth) {
                            ok = false;
                            break;
                        }
                        current = &current->AddSubkey(component, nullptr);
                        if (q == inner.size())
                            break;
                        p = q + 1;
                    }
                }
            }
        } else if (!current) {
            ok = false;
        } else {
            Value v;
            ok = ParseValue(line, v);
            // insert().second is false for a name already seen, so "Name" and "NAME" in one key
            // fail the file. Key addresses can serve as map keys because each subkey sits in its
            // own heap object and stays put during the parse.
            if (ok && !names[current].insert(Lower(v.name)).second)
                ok = false;  // duplicate: the file was not written by us
            if (ok)
                current->values.push_back(std::move(v));
        }
        if (!ok) {
            // The quoted line is cut to 80 bytes before it is escaped. The tree is emptied as
            // well, so a caller does not see one that was read halfway.
            error = "line " + std::to_string(lineNo) + ": " + platform_diagnostics::Escaped(line.substr(0, 80));
            root = Key();
            return false;
        }
    }
    return true;
}

Store& Store::Instance()
{
    // Never destroyed: the notification thread may still use it at exit.
    static Store* store = [] {
        // The initialiser of a function-local static runs once even when threads race, so the fork
        // handlers are registered a single time.
        Store* created = new Store();
        // The notification thread reads hives under the store's lock; a fork
        // taken at that moment would leave the child a lock nobody releases.
        // Holding the lock across fork hands the child a free one.
        pthread_atfork([] { Store::Instance().m_mutex.lock(); }, [] { Store::Instance().m_mutex.unlock(); },
                       [] { Store::Instance().m_mutex.unlock(); });
        return created;
    }();
    return *store;
}

std::string Store::HivePath(HKEY root)
{
    const char* file = nullptr;
    if (root == HKEY_LOCAL_MACHINE)
        file = "HKEY_LOCAL_MACHINE.reg";
    else if (root == HKEY_CURRENT_USER)
        file = "HKEY_CURRENT_USER.reg";
    else
        return std::string();
    std::string dir;
    // W32_REGISTRY_DIR is used as it stands; the other choices get "/win32/registry" appended. A
    // variable that is set but empty counts as unset. With HOME=/h alone, the result is
    // /h/.config/win32/registry/ plus the file name. The environment is read on each call, so
    // changing it later leads to a different path and a separate cached hive.
    if (const char* env = getenv("W32_REGISTRY_DIR"); env && *env) {
        dir = env;
    } else {
        if (const char* cfg = getenv("XDG_CONFIG_HOME"); cfg && *cfg)
            dir = cfg;
        else if (const char* home = getenv("HOME"); home && *home)
            dir = std::string(home) + "/.config";
        else
            dir = "/tmp";
        dir += "/win32/registry";
    }
    return dir + "/" + file;
}

Store::Hive& Store::Get(const std::string& path)
{
    // Call with m_mutex held. Entries are not removed, so the returned reference stays good. A new
    // one has loaded == false, which makes the next Refresh read the file.
    std::unique_ptr<Hive>& slot = m_hives[path];
    if (!slot) {
        slot = std::make_unique<Hive>();
        slot->path = path;
    }
    return *slot;
}

namespace {

int MakeDirectories(const std::string& dir)
{
    // Starts at 1 so that a leading slash does not yield an empty name: "/a/b" creates "/a", then
    // "/a/b". Levels that already exist are fine.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            const std::string partial = dir.substr(0, i);
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return -1;
        }
    }
    return 0;
}

std::string Directory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Holds the hive's lock file exclusively for the life of the object.
class FileLock {
public:
    explicit FileLock(const std::string& hivePath)
    {
        MakeDirectories(Directory(hivePath));
        // The lock sits in a file of its own because Save replaces the hive by rename: a lock on
        // the hive file would stay with the old inode while others locked the new one. O_CLOEXEC
        // keeps a program started meanwhile from holding the lock on.
        m_fd = open((hivePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            // A signal can interrupt the wait, so it is taken up again.
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            close(m_fd);  // releases the lock
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace

// Says once (until the file can be read again) why a hive that exists
// cannot be read; the file itself is left as it is.
void Store::MarkUnreadable(Hive& hive, const char* why)
{
    if (!hive.unreadable)
        platform_diagnostics::Report(
            "Warning: registry hive file %s cannot be read (%s); it is left as it is, and its keys cannot be "
            "opened or changed\n",
            platform_diagnostics::Escaped(hive.path).c_str(), why);
    // `present` is false, so the shortcut in Refresh cannot match and the next access tries the
    // file again.
    hive.root = Key();
    hive.present = false;
    hive.unreadable = true;
    hive.loaded = true;
}

void Store::Refresh(Hive& hive, bool locked)
{
    // Non-blocking: a pipe put in the file's place must not hang the reader.
    const int fd = open(hive.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is an ordinary empty hive that a later Save may create. Any other error
        // means there may be data behind it, so the hive is marked and Write refuses to replace
        // it.
        if (errno != ENOENT) {
            MarkUnreadable(hive, strerror(errno));
            return;
        }
        hive.root = Key();
        hive.present = false;
        hive.unreadable = false;
        hive.loaded = true;
        return;
    }
    struct stat st;
    // Asks the open descriptor, not the path, so the identity belongs to the file being read even
    // if the name is replaced in between.
    if (fstat(fd, &st) != 0) {
        MarkUnreadable(hive, strerror(errno));
        close(fd);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        MarkUnreadable(hive, S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file");
        close(fd);
        return;
    }
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. Save builds it the same
    // way, and the two must agree for the comparison below to work.
    const unsigned long long mtime =
        static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL + st.st_mtim.tv_nsec;
    if (hive.loaded && hive.present && hive.inode == st.st_ino && hive.size == (unsigned long long)st.st_size &&
        hive.mtime == mtime) {
        close(fd);
        return;
    }
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    int readError = 0;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Kept in a variable because close() may overwrite errno.
        if (n < 0)
            readError = errno;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (readError) {
        MarkUnreadable(hive, strerror(readError));
        return;
    }
    hive.unreadable = false;
    std::string error;
    if (Parse(text, hive.root, error)) {
        // The identity was taken before the read, so a file altered during it looks different next
        // time and is loaded again.
        hive.inode = st.st_ino;
        hive.size = static_cast<unsigned long long>(st.st_size);
        hive.mtime = mtime;
        hive.present = true;
        hive.loaded = true;
        return;
    }
    if (!locked) {
        // Setting the file aside needs the lock; a writer may be replacing it.
        FileLock lock(hive.path);
        // Goes through the whole read again, since another process may have put a good file in
        // place while this one waited. With locked == true this branch is not entered, so the
        // recursion is one level deep.
        Refresh(hive, true);
        return;
    }
    // Keep the bad file for inspection under a name no later write touches.
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm tmNow;
    localtime_r(&now, &tmNow);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmNow);
    const std::string aside = hive.path + ".corrupt-" + stamp + "-" + std::to_string(getpid());
    const bool moved = rename(hive.path.c_str(), aside.c_str()) == 0;
    platform_diagnostics::Report(
        "Warning: registry hive file %s cannot be parsed (%s); %s; starting with an empty hive\n",
        platform_diagnostics::Escaped(hive.path).c_str(), error.c_str(),
        moved ? ("kept as " + platform_diagnostics::Escaped(aside)).c_str() : "it could not be set aside");
    // With `present` false the next access looks at the disk again, and the next Save starts a new
    // file.
    hive.root = Key();
    hive.present = false;
    hive.loaded = true;
}

// Called from Write, which holds both m_mutex and the file lock.
bool Store::Save(Hive& hive)
{
    const std::string text = Serialise(hive.root);
    // The new file takes the old one's permissions (the user may have
    // opened or closed them); a new hive is the user's alone.
    mode_t mode = 0600;
    struct stat old;
    if (stat(hive.path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    // Made here and now, never through a name that already exists: a link
    // planted at the temporary name must not turn the write onto its target.
    std::string temp;
    int fd = -1;
    // The names tried are .tmp.PID, then .tmp.PID.1 up to .tmp.PID.99, so a leftover of an earlier
    // process with the same id does not block saving. An error other than EEXIST would not go away
    // under another name, so it ends the attempt.
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = hive.path + ".tmp." + std::to_string(getpid());
        if (attempt)
            temp += "." + std::to_string(attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // open() applies the umask to its mode, fchmod does not, so the old permissions are carried
    // over exactly.
    if (fchmod(fd, mode) != 0) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        // write() may take just part of the text; `done` marks where the next call goes on.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    struct stat st;
    // fsync comes before the rename so that, after a crash, the hive's name does not point at a
    // file whose contents never reached the disk. fstat comes after the last write, when size and
    // time are final.
    const bool ok = done == text.size() && fsync(fd) == 0 && fstat(fd, &st) == 0;
    close(fd);
    if (!ok || rename(temp.c_str(), hive.path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    // A rename keeps inode and modification time, so these match what Refresh will see and the
    // process does not read its own write back.
    hive.inode = st.st_ino;
    hive.size = static_cast<unsigned long long>(st.st_size);
    hive.mtime = static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL + st.st_mtim.tv_nsec;
    hive.present = true;
    hive.loaded = true;
    return true;
}

LONG Store::Read(const std::string& path, const std::function<LONG(Key&)>& read)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Hive& hive = Get(path);
    // No file lock is needed to read: writers swap in a whole file by rename, so the open sees
    // either the old text or the new.
    Refresh(hive, false);
    if (hive.unreadable)
        return ERROR_ACCESS_DENIED;
    // Runs under m_mutex, which is not recursive: the callback must not call the Store again, nor
    // keep pointers into the tree after it returns.
    return read(hive.root);
}

LONG Store::Write(const std::string& path, const std::function<LONG(Key&, bool&)>& change)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Hive& hive = Get(path);
    // Taken before Refresh, so that no other process using this lock can save between the read and
    // the write below.
    FileLock lock(path);
    if (!lock.Held())
        return ERROR_CANTWRITE;
    // Another process may have written since our last look: merge onto its tree.
    Refresh(hive, true);
    if (hive.unreadable)
        return ERROR_ACCESS_DENIED;
    bool changed = false;
    const LONG result = change(hive.root, changed);
    // Nothing is saved here and the cached tree is kept, so a callback that fails or leaves
    // `changed` false must not have altered the tree.
    if (result != ERROR_SUCCESS || !changed)
        return result;
    if (!Save(hive)) {
        hive.loaded = false;  // the tree now differs from the disk: read again next time
        return ERROR_CANTWRITE;
    }
    return ERROR_SUCCESS;
}

std::string Store::Snapshot(const std::string& path, const std::vector<std::string>& keyPath, bool subtree,
                            DWORD filter)
{
    std::string out;
    Read(path, [&](Key& root) -> LONG {
        const Key* key = &root;
        for (const std::string& part : keyPath) {
            key = key->FindSubkey(part);
            if (!key) {
                // A marker that differs from the empty text of an empty key, so creating or
                // deleting the watched key shows up as a change.
                out = "<missing>";
                return ERROR_SUCCESS;
            }
        }
        std::function<void(const Key&, const std::string&)> walk = [&](const Key& k, const std::string& prefix) {
            // Control bytes separate the fields: value Count of type 4 becomes 01 "count" 02 "4"
            // 02 data 03. Names are folded, so their case alone makes no difference.
            if (filter & (REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_ATTRIBUTES))
                for (const Value& v : k.values)
                    out += prefix + "\x01" + Lower(v.name) + "\x02" + std::to_string(v.type) + "\x02" + v.data + "\x03";
            // Names of direct subkeys are recorded even without `subtree`; deeper levels need it.
            // The map's sorted order keeps the text the same for the same set of keys.
            for (const auto& [lower, child] : k.subkeys) {
                if (filter & REG_NOTIFY_CHANGE_NAME)
                    out += prefix + "\x04" + lower + "\x03";
                if (subtree)
                    walk(*child, prefix + "\\" + lower);
            }
        };
        walk(*key, "");
        return ERROR_SUCCESS;
    });
    return out;
}

}  // namespace w32reg
