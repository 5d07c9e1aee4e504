// Version records: the program's own RT_VERSION resource, read through the
// file-version functions.
#include "crt.h"
#include "winbase.h"
#include "winver.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The program's own record; false (error set) for any other file.
bool OwnRecord(LPCSTR fileName, const uint8_t*& data, DWORD& size)
{
    struct stat self {}, other {};
    const std::string path = w32_map_path(fileName);
    if (!fileName || stat(path.c_str(), &other) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Device and inode are compared instead of the path text, so a link or another spelling that
    // leads to the running executable is accepted too.
    if (stat("/proc/self/exe", &self) != 0 || self.st_dev != other.st_dev || self.st_ino != other.st_ino) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCE(1), RT_VERSION);
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    data = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    size = resource ? SizeofResource(nullptr, resource) : 0;
    // Three 16-bit words open a record, so fewer than six bytes cannot hold a header and are
    // reported like a missing resource.
    if (!data || size < 6) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    return true;
}

// Builds the value from single bytes, low byte first, so p needs no alignment: the bytes 34 12
// give 0x1234.
uint16_t Word(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Rounds up to a multiple of four: 10 becomes 12, while 12 stays 12. Callers pass offsets from the
// start of the record, so the padding does not depend on where the block lies in memory.
size_t Align4(size_t offset)
{
    return (offset + 3) & ~size_t(3);
}

// One node of the record: wLength, wValueLength, wType, the key in UTF-16,
// the value and the children, each 32-bit aligned.
struct RecordNode {
    size_t offset = 0;
    size_t length = 0;
    size_t valueOffset = 0;
    size_t valueBytes = 0;
    bool text = false;
    // Can lie at or past the end of a node without children, so compare it with offset + length
    // before reading there.
    size_t childrenOffset = 0;
    std::string key;  // ASCII keys only; other characters become '?'
};

// Returns false when the header, key or value would run past limit or the node's own length; node
// may then be partly filled. With a one-letter key at offset 0, the letter is at 6, its terminator
// at 8, and the value starts at Align4(10) = 12.
bool ReadNode(const uint8_t* base, size_t limit, size_t offset, RecordNode& node)
{
    if (offset + 6 > limit)
        return false;
    node.offset = offset;
    node.length = Word(base + offset);
    const size_t valueLength = Word(base + offset + 2);
    node.text = Word(base + offset + 4) == 1;
    if (node.length < 6 || offset + node.length > limit)
        return false;
    const size_t end = offset + node.length;
    size_t p = offset + 6;
    node.key.clear();
    for (;; p += 2) {
        if (p + 2 > end)
            return false;
        const uint16_t c = Word(base + p);
        if (c == 0)
            break;
        node.key += c < 0x80 ? static_cast<char>(c) : '?';
    }
    node.valueOffset = Align4(p + 2);
    // Text lengths count 16-bit units, so 5 means 10 bytes; binary lengths are already in bytes.
    node.valueBytes = node.text ? valueLength * 2 : valueLength;
    if (node.valueOffset + node.valueBytes > end)
        return false;
    node.childrenOffset = Align4(node.valueOffset + node.valueBytes);
    return true;
}

bool SameKey(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle)
{
    if (handle)
        *handle = 0;
    const uint8_t* data = nullptr;
    DWORD size = 0;
    return OwnRecord(fileName, data, size) ? size : 0;
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, LPVOID out)
{
    const uint8_t* data = nullptr;
    DWORD have = 0;
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!OwnRecord(fileName, data, have))
        return FALSE;
    // A short buffer gets nothing at all, since a truncated record would contradict the lengths
    // stored in it.
    if (size < have) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(out, data, have);
    return TRUE;
}

// Hands out a pointer into the caller's block, not a copy, so the result lasts only as long as the
// block. The block's first word is taken as its total length. An empty path or a lone backslash
// selects the root's value.
BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length)
{
    if (!block || !subBlock || !buffer || !length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint8_t* base = static_cast<const uint8_t*>(block);
    RecordNode node;
    if (!ReadNode(base, Word(base), 0, node)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    // Walk the keys of the path below the root.
    std::string path(subBlock);
    size_t pos = 0;
    // Each pass descends one level. For \VarFileInfo\Translation the first key spans positions 1
    // to 11 and pos moves to 12; the second pass takes the rest and ends the loop.
    while (pos < path.size()) {
        while (pos < path.size() && path[pos] == '\\')
            ++pos;
        if (pos >= path.size())
            break;
        const size_t next = path.find('\\', pos);
        const std::string key = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos = next == std::string::npos ? path.size() : next;
        const size_t end = node.offset + node.length;
        size_t child = node.childrenOffset;
        bool found = false;
        RecordNode candidate;
        // A malformed child ends the search just as the end of the parent does.
        while (child < end && ReadNode(base, end, child, candidate)) {
            if (SameKey(candidate.key, key)) {
                found = true;
                break;
            }
            // A node's length leaves out the padding before its next sibling. ReadNode refuses
            // lengths below 6, so this step moves forward every time.
            child = Align4(child + candidate.length);
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        node = candidate;
    }
    if (node.text || node.valueBytes == 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    *buffer = const_cast<uint8_t*>(base + node.valueOffset);
    *length = static_cast<UINT>(node.valueBytes);
    return TRUE;
}
