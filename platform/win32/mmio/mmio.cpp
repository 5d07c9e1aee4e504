// Multimedia file I/O: buffered reading of RIFF files and memory blocks.
// A memory block ("MEM " procedure) is its own I/O buffer; a file is read
// through an owned buffer of MMIO_DEFAULTBUFFER bytes (or the size asked
// for). Chunks never reach past their parent or past the data: a size that
// claims more is cut to what is there, so a reader can trust cksize.
#include "crt.h"
#include "mmsystem.h"
#include "winbase.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Serves reads, seeks and RIFF chunk walks over one open source. The position is not stored as
// such: it is lBufOffset plus the distance of pchNext from pchBuffer. mmioOpenA allocates the
// MmioFile and mmioClose deletes it; between them, reads and chunk headers go through ReadBytes,
// which calls Fill when a file's buffer is used up, and moves go through SeekTo. A caller may also
// read straight from the buffer: take the state with mmioGetInfo, move pchNext, and hand it back
// with mmioSetInfo or mmioAdvance. No lock guards this state, so calls on one handle must not
// overlap.
struct MmioFile {
    bool memory = false;
    FILE* file = nullptr;
    LONG size = 0;              // bytes of data (memory block or file)
    std::vector<char> owned;    // the buffer of a file
    MMIOINFO info{};            // pchBuffer/pchNext/pchEndRead/lBufOffset are the live state
};

// The handle is the object's own address, so it must not be used after mmioClose. A null handle
// gives null, which the callers test for.
MmioFile* From(HMMIO h) { return reinterpret_cast<MmioFile*>(h); }

// With lBufOffset 8192 and pchNext 100 bytes into the buffer, the position is 8292. For a memory
// block lBufOffset stays 0.
LONG Position(const MmioFile& m) { return m.info.lBufOffset + static_cast<LONG>(m.info.pchNext - m.info.pchBuffer); }

// Refills a file's buffer from the current position. Memory blocks hold
// everything already.
bool Fill(MmioFile& m)
{
    if (m.memory)
        return true;
    // Taken before the pointers are reset, since Position is worked out from them.
    const LONG pos = Position(m);
    m.info.lBufOffset = pos;
    m.info.pchNext = m.info.pchEndRead = m.info.pchBuffer;
    // The end of the data is no failure: the result is true with an empty buffer, and ReadBytes
    // stops on that.
    if (pos >= m.size)
        return true;
    if (std::fseek(m.file, pos, SEEK_SET) != 0)
        return false;
    const size_t got = std::fread(m.info.pchBuffer, 1, static_cast<size_t>(m.info.cchBuffer), m.file);
    m.info.pchEndRead = m.info.pchBuffer + got;
    m.info.lDiskOffset = pos + static_cast<LONG>(got);
    return true;
}

// Never touches the disk: inside the buffered range only pchNext moves, elsewhere the buffer is
// emptied and the next read fills it from pos. A refused pos leaves the position as it was.
bool SeekTo(MmioFile& m, LONG pos)
{
    if (pos < 0 || pos > m.size)
        return false;
    // The upper bound counts as inside: a buffer at 8192 holding 1000 bytes takes 8192 to 9192. A
    // memory block covers its whole range here, so it never loses its buffer below.
    if (pos >= m.info.lBufOffset && pos <= m.info.lBufOffset + (m.info.pchEndRead - m.info.pchBuffer)) {
        m.info.pchNext = m.info.pchBuffer + (pos - m.info.lBufOffset);
        return true;
    }
    m.info.lBufOffset = pos;
    m.info.pchNext = m.info.pchEndRead = m.info.pchBuffer;
    return true;
}

// Copies piece by piece, refilling between pieces, and returns the bytes copied. That is less than
// count at the end of the data or when a refill fails.
LONG ReadBytes(MmioFile& m, char* out, LONG count)
{
    LONG done = 0;
    while (done < count) {
        if (m.info.pchNext >= m.info.pchEndRead) {
            // The last test catches a refill that worked but brought nothing; without it the loop
            // would go on for ever with n at 0.
            if (m.memory || !Fill(m) || m.info.pchNext >= m.info.pchEndRead)
                break;
        }
        const LONG n = std::min<LONG>(count - done, static_cast<LONG>(m.info.pchEndRead - m.info.pchNext));
        std::memcpy(out + done, m.info.pchNext, static_cast<size_t>(n));
        m.info.pchNext += n;
        done += n;
    }
    return done;
}

// Puts the bytes together low byte first, as RIFF stores them, whatever the host's byte order.
// Check ok before using the result: after a short read b is not fully set.
DWORD ReadDword(MmioFile& m, bool& ok)
{
    unsigned char b[4];
    ok = ReadBytes(m, reinterpret_cast<char*>(b), 4) == 4;
    return static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) | (static_cast<DWORD>(b[2]) << 16) |
           (static_cast<DWORD>(b[3]) << 24);
}

}  // namespace

HMMIO WINAPI mmioOpenA(LPSTR fileName, LPMMIOINFO info, DWORD flags)
{
    auto m = new MmioFile;
    if (info && info->fccIOProc == FOURCC_MEM) {
        if (!info->pchBuffer || info->cchBuffer < 0) {
            info->wErrorRet = MMIOERR_CANNOTOPEN;
            delete m;
            return nullptr;
        }
        m->memory = true;
        m->size = info->cchBuffer;
        m->info.fccIOProc = FOURCC_MEM;
        m->info.cchBuffer = info->cchBuffer;
        // The caller's memory is used in place, not copied, so it must outlive the handle.
        m->info.pchBuffer = info->pchBuffer;
        m->info.pchNext = info->pchBuffer;
        m->info.pchEndRead = info->pchBuffer + info->cchBuffer;
        m->info.pchEndWrite = m->info.pchEndRead;
    } else {
        if (!fileName || (flags & (MMIO_WRITE | MMIO_READWRITE))) {
            if (info)
                info->wErrorRet = MMIOERR_CANNOTOPEN;
            delete m;
            return nullptr;
        }
        const std::string path = w32_map_path(fileName);
        m->file = std::fopen(path.c_str(), "rb");
        // The move to the end is for ftell below. The file may stay there, because Fill seeks
        // before it reads.
        if (!m->file || std::fseek(m->file, 0, SEEK_END) != 0) {
            if (m->file)
                std::fclose(m->file);
            if (info)
                info->wErrorRet = MMIOERR_FILENOTFOUND;
            delete m;
            return nullptr;
        }
        const long end = std::ftell(m->file);
        m->size = end < 0 || end > 0x7FFFFFFF ? 0 : static_cast<LONG>(end);
        LONG bufferSize = MMIO_DEFAULTBUFFER;
        if (info && info->cchBuffer > 0)
            bufferSize = info->cchBuffer;
        m->owned.resize(static_cast<size_t>(bufferSize));
        m->info.fccIOProc = FOURCC_DOS;
        m->info.cchBuffer = bufferSize;
        // These pointers lead into the vector's storage, so owned must not be resized from here
        // on.
        m->info.pchBuffer = m->owned.data();
        m->info.pchNext = m->info.pchEndRead = m->info.pchBuffer;
        m->info.pchEndWrite = m->info.pchBuffer + bufferSize;
    }
    m->info.dwFlags = flags;
    m->info.hmmio = reinterpret_cast<HMMIO>(m);
    if (info)
        info->wErrorRet = 0;
    return reinterpret_cast<HMMIO>(m);
}

MMRESULT WINAPI mmioClose(HMMIO mmio, UINT)
{
    MmioFile* m = From(mmio);
    if (!m)
        return MMSYSERR_INVALHANDLE;
    if (m->file)
        std::fclose(m->file);
    delete m;
    return MMSYSERR_NOERROR;
}

LONG WINAPI mmioRead(HMMIO mmio, char* buffer, LONG count)
{
    MmioFile* m = From(mmio);
    if (!m || !buffer || count < 0)
        return -1;
    return ReadBytes(*m, buffer, count);
}

// Returns the new position counted from the start. The target is summed in 64 bits so that a large
// offset cannot wrap before the range test.
LONG WINAPI mmioSeek(HMMIO mmio, LONG offset, int origin)
{
    MmioFile* m = From(mmio);
    if (!m)
        return -1;
    int64_t target;
    switch (origin) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<int64_t>(Position(*m)) + offset; break;
    case SEEK_END: target = static_cast<int64_t>(m->size) + offset; break;
    default: return -1;
    }
    if (target < 0 || target > m->size || !SeekTo(*m, static_cast<LONG>(target)))
        return -1;
    return static_cast<LONG>(target);
}

MMRESULT WINAPI mmioGetInfo(HMMIO mmio, LPMMIOINFO info, UINT)
{
    MmioFile* m = From(mmio);
    if (!m || !info)
        return MMSYSERR_INVALPARAM;
    *info = m->info;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI mmioSetInfo(HMMIO mmio, LPCMMIOINFO info, UINT)
{
    MmioFile* m = From(mmio);
    if (!m || !info)
        return MMSYSERR_INVALPARAM;
    // Only the read pointer may move, and only inside what the buffer holds.
    if (info->pchNext < m->info.pchBuffer || info->pchNext > m->info.pchEndRead)
        return MMSYSERR_INVALPARAM;
    m->info.pchNext = info->pchNext;
    return MMSYSERR_NOERROR;
}

// Takes over the caller's pchNext first, because the refill starts at that position: bytes left
// unread are read again, not lost. At the end of the data it still succeeds, and pchNext equal to
// pchEndRead tells the caller so.
MMRESULT WINAPI mmioAdvance(HMMIO mmio, LPMMIOINFO info, UINT flags)
{
    MmioFile* m = From(mmio);
    if (!m)
        return MMSYSERR_INVALHANDLE;
    if (flags & MMIO_WRITE)
        return MMIOERR_CANNOTWRITE;
    if (info) {
        const MMRESULT r = mmioSetInfo(mmio, info, 0);
        if (r != MMSYSERR_NOERROR)
            return r;
    }
    // Whatever the buffer held has been used: the next bytes start it.
    if (!m->memory && !Fill(*m))
        return MMIOERR_CANNOTREAD;
    if (info)
        *info = m->info;
    return MMSYSERR_NOERROR;
}

// Reads header after header from the current position until one matches, and leaves the position
// at the chunk's data, or after the form type of a RIFF or LIST chunk. chunk names what is wanted
// on entry and is overwritten only on a match. Without a find flag the first chunk matches. A
// failed search does not restore the position.
MMRESULT WINAPI mmioDescend(HMMIO mmio, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags)
{
    MmioFile* m = From(mmio);
    if (!m || !chunk)
        return MMSYSERR_INVALPARAM;
    int64_t limit = m->size;
    if (parent) {
        const int64_t parentEnd = static_cast<int64_t>(parent->dwDataOffset) + parent->cksize;
        if (parentEnd < limit)
            limit = parentEnd;
    }
    const FOURCC wantedId = chunk->ckid;
    const FOURCC wantedType = chunk->fccType;
    for (;;) {
        const int64_t start = Position(*m);
        if (start + 8 > limit)
            return MMIOERR_CHUNKNOTFOUND;
        bool ok1 = false, ok2 = false;
        MMCKINFO found{};
        found.ckid = ReadDword(*m, ok1);
        found.cksize = ReadDword(*m, ok2);
        if (!ok1 || !ok2)
            return MMIOERR_CHUNKNOTFOUND;
        found.dwDataOffset = static_cast<DWORD>(start + 8);
        // With data starting at 20, a claimed size of 1000 and the limit at 120, cksize becomes
        // 100.
        if (static_cast<int64_t>(found.dwDataOffset) + found.cksize > limit)
            found.cksize = static_cast<DWORD>(limit - found.dwDataOffset);
        const bool list = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
        // The form type is part of the data: cksize counts its 4 bytes and dwDataOffset still
        // points at it.
        if (list && found.cksize >= 4) {
            bool ok = false;
            found.fccType = ReadDword(*m, ok);
            if (!ok)
                return MMIOERR_CHUNKNOTFOUND;
        }
        bool match = true;
        if (flags & MMIO_FINDCHUNK)
            match = found.ckid == wantedId;
        else if (flags & MMIO_FINDRIFF)
            match = found.ckid == FOURCC_RIFF && found.fccType == wantedType;
        else if (flags & MMIO_FINDLIST)
            match = found.ckid == FOURCC_LIST && found.fccType == wantedType;
        if (match) {
            *chunk = found;
            return MMSYSERR_NOERROR;
        }
        // Skip the chunk and its pad byte.
        const int64_t next = static_cast<int64_t>(found.dwDataOffset) + found.cksize + (found.cksize & 1);
        // Data at 20 with 5 bytes puts the next header at 26. Each round moves on by at least the
        // 8 header bytes, so the search ends.
        if (next >= limit || !SeekTo(*m, static_cast<LONG>(next)))
            return MMIOERR_CHUNKNOTFOUND;
    }
}

// Works from dwDataOffset and cksize alone, so it does not matter how much of the chunk was read.
MMRESULT WINAPI mmioAscend(HMMIO mmio, LPMMCKINFO chunk, UINT)
{
    MmioFile* m = From(mmio);
    if (!m || !chunk)
        return MMSYSERR_INVALPARAM;
    int64_t end = static_cast<int64_t>(chunk->dwDataOffset) + chunk->cksize;
    if (chunk->cksize & 1)
        end += 1;
    // The last chunk may lack its pad byte: 5 bytes at 20 in a 25-byte file give 26, cut to 25.
    if (end > m->size)
        end = m->size;
    if (!SeekTo(*m, static_cast<LONG>(end)))
        return MMIOERR_CANNOTSEEK;
    return MMSYSERR_NOERROR;
}

// Short text is filled up with blanks, so "fmt" and "fmt " give the same code. Characters after
// the fourth are ignored, and null gives four blanks.
FOURCC WINAPI mmioStringToFOURCCA(LPCSTR text, UINT)
{
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && text && text[i]; ++i)
        c[i] = text[i];
    return mmioFOURCC(c[0], c[1], c[2], c[3]);
}
