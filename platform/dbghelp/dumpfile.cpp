// The reader of the layer's crash dumps: every size is checked against what
// is left before anything is taken.
#include <w32_dumpfile.h>

#include <cstring>

namespace w32dump {
namespace {

// Invariant: m_at never exceeds m_size, so m_size - m_at cannot wrap and a huge n is refused by
// the comparison. A refused read moves nothing.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Take(void* out, size_t n)
    {
        if (n > m_size - m_at)
            return false;
        std::memcpy(out, m_data + m_at, n);
        m_at += n;
        return true;
    }
    // Copies the bytes as they lie in the file, in the host's byte order. Going through memcpy
    // means fields need no alignment.
    template <class T>
    bool Value(T& v) { return Take(&v, sizeof v); }
    bool Text(std::string& out, size_t n)
    {
        if (n > m_size - m_at)
            return false;
        const char* p = reinterpret_cast<const char*>(m_data + m_at);
        // The text ends at the first zero byte or after n bytes, but the full field width is
        // consumed, so "1.0" in a 32-byte field still advances 32.
        out.assign(p, strnlen(p, n));
        m_at += n;
        return true;
    }
    bool Bytes(std::string& out, size_t n)
    {
        if (n > m_size - m_at)
            return false;
        out.assign(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return true;
    }
    size_t Left() const { return m_size - m_at; }
    const uint8_t* Here() const { return m_data + m_at; }
    // Unchecked: the caller must have compared n with Left() first, as Read does with each
    // section's length.
    void Skip(size_t n) { m_at += n; }

private:
    const uint8_t* m_data;
    size_t m_size, m_at = 0;
};

// The cursor comes by value and spans just this section, so nothing read here can reach the next
// one or move Read's own position. Bytes left over after the known fields are ignored.
bool ReadSection(uint32_t type, Cursor c, Dump& d, std::string& error)
{
    switch (type) {
    case kHeader:
        if (!c.Text(d.product, 64) || !c.Text(d.version, 32) || !c.Text(d.buildHash, 64) || !c.Value(d.time) ||
            !c.Value(d.processId) || !c.Value(d.threadId) || !c.Value(d.signal) || !c.Value(d.signalCode) ||
            !c.Value(d.faultAddress) || !c.Value(d.exceptionCode)) {
            error = "short header section";
            return false;
        }
        return true;
    case kRegisters: {
        uint32_t count = 0;
        // An entry is an 8-byte name and an 8-byte value. Dividing what is left, instead of
        // multiplying count, cannot overflow; once it passes, the reads in the loop cannot fail.
        // Eighteen registers need 4 + 18 * 16 = 292 bytes.
        if (!c.Value(count) || count > c.Left() / 16) {
            error = "bad register count";
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            std::string name;
            uint64_t value = 0;
            c.Text(name, 8);
            c.Value(value);
            d.registers.emplace_back(name, value);
        }
        return true;
    }
    case kStack: {
        uint32_t count = 0;
        // Checked before the resize, so a wrong count cannot ask for more memory than the section
        // backs up.
        if (!c.Value(count) || count > c.Left() / 8) {
            error = "bad frame count";
            return false;
        }
        d.stack.resize(count);
        for (uint64_t& frame : d.stack)
            c.Value(frame);
        return true;
    }
    case kModules:
        // Modules carry no count: records follow each other until the section is used up, and an
        // empty section gives no modules.
        while (c.Left() > 0) {
            Module m;
            uint8_t idLength = 0;
            uint16_t pathLength = 0;
            std::string id;
            if (!c.Value(m.base) || !c.Value(m.end) || !c.Value(idLength) || !c.Bytes(id, idLength) ||
                !c.Value(pathLength) || !c.Bytes(m.path, pathLength)) {
                error = "short module record";
                return false;
            }
            m.buildId.assign(id.begin(), id.end());
            d.modules.push_back(std::move(m));
        }
        return true;
    case kMemory:
        if (!c.Value(d.memoryStart)) {
            error = "short memory section";
            return false;
        }
        d.memory.assign(c.Here(), c.Here() + c.Left());
        return true;
    default:
        return true;  // a later format's section
    }
}

}  // namespace

bool Read(const uint8_t* data, size_t size, Dump& dump, std::string& error)
{
    // Clears results of an earlier read. After a failure the dump may still hold the sections read
    // before it.
    dump = Dump{};
    Cursor c(data, size);
    char magic[8];
    uint32_t version = 0, sections = 0;
    if (!c.Take(magic, 8) || std::memcmp(magic, kMagic, 8) != 0) {
        error = "not a crash dump";
        return false;
    }
    if (!c.Value(version) || version != kVersion) {
        error = "unknown format version";
        return false;
    }
    if (!c.Value(sections)) {
        error = "short file";
        return false;
    }
    bool header = false;
    for (uint32_t i = 0; i < sections; ++i) {
        uint32_t type = 0, length = 0;
        if (!c.Value(type) || !c.Value(length) || length > c.Left()) {
            error = "section " + std::to_string(i) + " runs past the end";
            return false;
        }
        if (!ReadSection(type, Cursor(c.Here(), length), dump, error))
            return false;
        header = header || type == kHeader;
        // Moves by the stored length, not by what ReadSection used, which is how unknown section
        // types are passed over.
        c.Skip(length);
    }
    if (!header) {
        error = "no header section";
        return false;
    }
    return true;
}

}  // namespace w32dump
