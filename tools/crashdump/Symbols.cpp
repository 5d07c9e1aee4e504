// ELF64 symbol tables, read from the file with every offset checked.
#include "Symbols.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies a T from any offset in the file, or returns false and leaves `out` as it was. The offset
// is compared with the size first, so the subtraction cannot wrap: with 100 bytes and offset 90,
// 10 remain and a 24-byte symbol is refused. The copy goes through memcpy because a file offset
// need not be aligned for T.
template <class T>
bool At(const std::string& file, uint64_t offset, T& out)
{
    if (offset > file.size() || sizeof(T) > file.size() - offset)
        return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

// Falls back to the name as given when it does not demangle, as with a plain C name such as
// "main". The demangler's buffer comes from malloc, so it is freed here once the text is copied.
std::string Demangled(const char* name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && text ? text : name;
    std::free(text);
    return result;
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::string& bytes, std::string& error)
{
    // Non-blocking: a pipe in the file's place must not hang the reader.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The check is made on the open descriptor, so it holds for the very file that is read below.
    // When fstat itself fails, `st` is still zeroed and the message is "not a regular file".
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
        close(fd);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no error: the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool ElfSymbols::Load(const std::string& path)
{
    std::string file, error;
    if (!ReadRegularFile(path, file, error))
        return false;
    Elf64_Ehdr eh;
    if (!At(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return false;
    bool haveLoad = false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (!At(file, eh.e_phoff + uint64_t(i) * sizeof ph, ph))
            break;
        // The segment that maps the file's start gives the address the image was linked at, which
        // Name() needs to turn a run-time address into a symbol value. It is 0 for a typical
        // position-independent file and, for example, 0x400000 for one linked at a fixed address.
        if (ph.p_type == PT_LOAD && !haveLoad && ph.p_offset == 0) {
            m_firstLoad = ph.p_vaddr & ~uint64_t(4095);
            haveLoad = true;
        }
        if (ph.p_type == PT_NOTE) {
            uint64_t at = ph.p_offset;
            const uint64_t end = ph.p_offset + ph.p_filesz;
            Elf64_Nhdr nh;
            while (at < end && At(file, at, nh)) {
                // Name and descriptor are each padded to 4 bytes: a length of 5 takes up 8.
                // Widening to 64 bits before rounding keeps a huge length from wrapping to 0.
                const uint64_t name = (uint64_t(nh.n_namesz) + 3) & ~uint64_t(3);
                const uint64_t desc = (uint64_t(nh.n_descsz) + 3) & ~uint64_t(3);
                const uint64_t data = at + sizeof nh;
                if (data + name + desc > file.size())
                    break;
                // The length 4 is passed along because the note's name includes its terminating
                // zero, which a plain literal would drop. The id is copied with its unpadded
                // length.
                if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && file.compare(data, 4, std::string("GNU\0", 4)) == 0)
                    m_buildId.assign(file.begin() + long(data + name), file.begin() + long(data + name + nh.n_descsz));
                at = data + name + desc;
            }
        }
    }
    std::vector<Elf64_Shdr> sections;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (!At(file, eh.e_shoff + uint64_t(i) * sizeof sh, sh))
            return !m_functions.empty();
        sections.push_back(sh);
    }
    // The full table is tried first; the dynamic one is read only when the first gave no function,
    // so the two never mix.
    for (uint32_t wanted : {uint32_t(SHT_SYMTAB), uint32_t(SHT_DYNSYM)}) {
        for (const Elf64_Shdr& sh : sections) {
            if (sh.sh_type != wanted || sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(Elf64_Sym))
                continue;
            const Elf64_Shdr& strings = sections[sh.sh_link];
            for (uint64_t at = sh.sh_offset; at + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size; at += sizeof(Elf64_Sym)) {
                Elf64_Sym sym;
                if (!At(file, at, sym))
                    break;
                // A value of 0 marks a function that is imported, not defined here, so it has no
                // address to match.
                if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size)
                    continue;
                const uint64_t nameAt = strings.sh_offset + sym.st_name;
                if (nameAt >= file.size())
                    continue;
                const char* name = file.data() + nameAt;
                // The search for the terminator stops at the file's end, and the copy made from it
                // gives Demangled() a terminated string.
                const size_t length = strnlen(name, file.size() - nameAt);
                m_functions.push_back({sym.st_value, sym.st_size, Demangled(std::string(name, length).c_str())});
            }
        }
        if (!m_functions.empty())
            break;
    }
    // Name() does a binary search by start address and relies on this order.
    std::sort(m_functions.begin(), m_functions.end(),
              [](const Function& a, const Function& b) { return a.start < b.start; });
    return true;
}

std::string ElfSymbols::Name(uint64_t base, uint64_t address) const
{
    const uint64_t relative = address - base + m_firstLoad;
    // Finds the first function that starts after the address, then steps back to the last one
    // starting at or before it. With base 0x7f0000000000, a first load of 0 and address
    // 0x7f0000001150, the relative value is 0x1150; a function at 0x1134 of size 0x40 gives
    // "name+0x1c".
    auto it = std::upper_bound(m_functions.begin(), m_functions.end(), relative,
                               [](uint64_t value, const Function& f) { return value < f.start; });
    if (it == m_functions.begin())
        return std::string();
    --it;
    // An address in a gap between functions gets no name. A symbol without a size counts as one
    // byte long, so it matches at its exact start only.
    if (relative >= it->start + std::max<uint64_t>(it->size, 1))
        return std::string();
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(relative - it->start));
    return it->name + offset;
}
