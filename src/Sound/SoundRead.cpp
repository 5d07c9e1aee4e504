// RIFF WAVE reader over mmio and Ogg Vorbis reader over vorbisfile.
#include "Sound/SoundRead.h"

#include "Utils/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Delivers sample data from WAVE and Ogg Vorbis sources held in a resource, a file or memory. Each
// Open asks this lookup first and treats the name as a file path when no resource is found; a
// non-zero id decides alone here, cut to 16 bits, and the name is not tried as a resource. After a
// successful open, Read hands out data in sequence, Reset returns to its start and Close lets go
// of the source. Vorbisfile reads memory through callbacks that share one cursor, m_Source.
HRSRC FindSoundResource(int id, const char* name)
{
    if (id != 0)
        return FindResourceA(nullptr, MAKEINTRESOURCE(id & 0xFFFF), RT_RCDATA);
    if (!name || !*name)
        return nullptr;
    return FindResourceA(nullptr, name, RT_RCDATA);
}

// Reads the RIFF header and the format chunk; the format block is allocated
// with malloc (18 bytes and its extra bytes).
HRESULT ReadMMIO(HMMIO hmmio, MMCKINFO* pckInRIFF, WAVEFORMATEX** ppwfxInfo)
{
    *ppwfxInfo = nullptr;
    // No chunk id is asked for, so this enters whatever chunk comes first; the test below decides
    // whether it is a WAVE file.
    MMRESULT r = mmioDescend(hmmio, pckInRIFF, nullptr, 0);
    if (r != 0) {
        LogPrint(&g_MainLog, "  ReadMMIO error: mmioDescend returned %x\n", r);
        return E_FAIL;
    }
    if (pckInRIFF->ckid != FOURCC_RIFF || pckInRIFF->fccType != mmioFOURCC('W', 'A', 'V', 'E')) {
        LogPrint(&g_MainLog, "  ReadMMIO error: not RIFF/WAVE format\n");
        return E_FAIL;
    }
    MMCKINFO ckIn{};
    ckIn.ckid = mmioFOURCC('f', 'm', 't', ' ');
    // Passing the RIFF chunk as parent keeps the search inside it and skips other chunks that
    // stand before the format.
    r = mmioDescend(hmmio, &ckIn, pckInRIFF, MMIO_FINDCHUNK);
    if (r != 0) {
        LogPrint(&g_MainLog, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", r);
        return E_FAIL;
    }
    if (ckIn.cksize < sizeof(PCMWAVEFORMAT)) {
        LogPrint(&g_MainLog, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }
    PCMWAVEFORMAT pcmWaveFormat{};
    if (mmioRead(hmmio, reinterpret_cast<char*>(&pcmWaveFormat), sizeof(pcmWaveFormat)) != sizeof(pcmWaveFormat)) {
        LogPrint(&g_MainLog, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }
    WAVEFORMATEX* block = nullptr;
    // A PCM format chunk may end after its 16 bytes with no count of extra bytes, so that count is
    // set to 0 and not read.
    if (pcmWaveFormat.wf.wFormatTag == WAVE_FORMAT_PCM) {
        block = static_cast<WAVEFORMATEX*>(std::calloc(1, sizeof(WAVEFORMATEX)));
        if (!block)
            return E_FAIL;
        std::memcpy(block, &pcmWaveFormat, sizeof(pcmWaveFormat));
        block->cbSize = 0;
    } else {
        WORD cbExtraBytes = 0;
        if (mmioRead(hmmio, reinterpret_cast<char*>(&cbExtraBytes), sizeof(WORD)) != sizeof(WORD)) {
            LogPrint(&g_MainLog, "  ReadMMIO error: mmioRead returned != size of WORD\n");
            return E_FAIL;
        }
        // Compressed formats carry codec data after the header: 32 extra bytes make a block of 18
        // + 32 = 50 bytes.
        block = static_cast<WAVEFORMATEX*>(std::calloc(1, sizeof(WAVEFORMATEX) + cbExtraBytes));
        if (!block)
            return E_FAIL;
        std::memcpy(block, &pcmWaveFormat, sizeof(pcmWaveFormat));
        block->cbSize = cbExtraBytes;
        if (mmioRead(hmmio, reinterpret_cast<char*>(block) + sizeof(WAVEFORMATEX), cbExtraBytes) != cbExtraBytes) {
            LogPrint(&g_MainLog, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
            std::free(block);
            return E_FAIL;
        }
    }
    // Leaves the format chunk, so the file stands at the next one. The caller gets the block only
    // after this succeeds, and then has to free it.
    r = mmioAscend(hmmio, &ckIn, 0);
    if (r != 0) {
        LogPrint(&g_MainLog, "  ReadMMIO error: mmioAscend returned %x\n", r);
        std::free(block);
        return E_FAIL;
    }
    *ppwfxInfo = block;
    return S_OK;
}

}  // namespace

// ---- CWaveSoundRead ---------------------------------------------------------

CWaveSoundRead::~CWaveSoundRead()
{
    Close();
    std::free(m_pwfx);
}

HRESULT CWaveSoundRead::Open(int id, const char* name)
{
    // Freed here and not in Close, so GetFormat still answers after the reader has been closed.
    std::free(m_pwfx);
    m_pwfx = nullptr;
    Close();
    // WaveOpenFile
    if (HRSRC resource = FindSoundResource(id, name)) {
        // Resource memory stays mapped as long as its module is loaded, so the data can be read in
        // place with nothing to free.
        HGLOBAL loaded = LoadResource(nullptr, resource);
        const DWORD size = SizeofResource(nullptr, resource);
        return OpenMemory(LockResource(loaded), size);
    }
    // The buffer flag is required: Read walks mmio's own buffer directly, which unbuffered files
    // do not have.
    m_hmmioIn = mmioOpenA(const_cast<char*>(name ? name : ""), nullptr, MMIO_ALLOCBUF);
    return Start();
}

// The data is not copied, so it must stay valid until Close or the next open.
HRESULT CWaveSoundRead::OpenMemory(const void* data, DWORD size)
{
    std::free(m_pwfx);
    m_pwfx = nullptr;
    Close();
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MEM;
    // The field is a signed 32-bit number; a larger size would turn negative, so it is capped.
    info.cchBuffer = static_cast<LONG>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    info.pchBuffer = static_cast<char*>(const_cast<void*>(data));
    // Null data gives a null handle, which Start reports like any other failed open.
    m_hmmioIn = data ? mmioOpenA(nullptr, &info, MMIO_READWRITE) : nullptr;
    return Start();
}

HRESULT CWaveSoundRead::Start()
{
    if (!m_hmmioIn) {
        LogPrint(&g_MainLog, "  WaveOpenFile error: mmioOpen returned NULL\n");
        return E_FAIL;
    }
    m_ckInRiff = MMCKINFO{};
    HRESULT hr = ReadMMIO(m_hmmioIn, &m_ckInRiff, &m_pwfx);
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    // Opening ends with the search for the data chunk, so a file that has a format but no data is
    // refused.
    return Reset();
}

HRESULT CWaveSoundRead::Reset()
{
    // WaveStartDataRead
    if (!m_hmmioIn)
        return E_FAIL;
    // dwDataOffset points at the form type. With a RIFF header at the start of the file that is 8,
    // and 4 more bytes lead to the first inner chunk at 12. Seeking from the start makes this work
    // wherever Read left off.
    if (mmioSeek(m_hmmioIn, static_cast<LONG>(m_ckInRiff.dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
        LogPrint(&g_MainLog, "  WaveStartDataRead error: mmioSeek returned -1\n");
        return E_FAIL;
    }
    m_ckIn = MMCKINFO{};
    m_ckIn.ckid = mmioFOURCC('d', 'a', 't', 'a');
    // On success m_ckIn.cksize is the size of the sample data. Read uses it as the count of bytes
    // left.
    const MMRESULT r = mmioDescend(m_hmmioIn, &m_ckIn, &m_ckInRiff, MMIO_FINDCHUNK);
    if (r != 0) {
        LogPrint(&g_MainLog, "  WaveStartDataRead error: mmioDescend returned %x\n", r);
        // With nothing left to give, a later Read returns 0 bytes instead of taking some other
        // chunk for samples.
        m_ckIn.cksize = 0;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CWaveSoundRead::Read(UINT count, BYTE* buffer, UINT* read)
{
    // WaveReadFile
    *read = 0;
    if (!m_hmmioIn)
        return E_FAIL;
    MMIOINFO info{};
    MMRESULT r = mmioGetInfo(m_hmmioIn, &info, 0);
    if (r != 0) {
        LogPrint(&g_MainLog, "  WaveReadFile error: mmioGetInfo returned %x\n", r);
        return E_FAIL;
    }
    UINT n = count;
    // At the end n becomes 0 and the call succeeds with no bytes, which is how
    // SoundObject::FillBuffer knows that the data is over.
    if (n > m_ckIn.cksize)
        n = m_ckIn.cksize;
    m_ckIn.cksize -= n;
    for (UINT i = 0; i < n; ++i) {
        // The mmio buffer is used up, so the next part of the file is loaded into it.
        if (info.pchNext == info.pchEndRead) {
            r = mmioAdvance(m_hmmioIn, &info, MMIO_READ);
            if (r != 0) {
                LogPrint(&g_MainLog, "  WaveReadFile error: mmioAdvance returned %x\n", r);
                return E_FAIL;
            }
            // Still empty after the refill: the file is shorter than its data chunk claims. The
            // call fails and *read stays 0.
            if (info.pchNext == info.pchEndRead) {
                LogPrint(&g_MainLog, "  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
                return E_FAIL;
            }
        }
        buffer[i] = static_cast<BYTE>(*info.pchNext);
        ++info.pchNext;
    }
    // Gives the advanced pointer back to mmio; without this the next Read would start again from
    // the old place.
    r = mmioSetInfo(m_hmmioIn, &info, 0);
    if (r != 0) {
        LogPrint(&g_MainLog, "  WaveReadFile error: mmioSetInfo returned %x\n", r);
        return E_FAIL;
    }
    *read = n;
    return S_OK;
}

HRESULT CWaveSoundRead::Close()
{
    if (m_hmmioIn) {
        mmioClose(m_hmmioIn, 0);
        m_hmmioIn = nullptr;
    }
    return S_OK;
}

WAVEFORMATEX CWaveSoundRead::GetFormat()
{
    WAVEFORMATEX f{};
    // Copies the fixed header only, not the codec bytes behind it. Before a successful open the
    // result is all zeros.
    if (m_pwfx)
        std::memcpy(&f, m_pwfx, sizeof(WAVEFORMATEX));
    return f;
}

// ---- COggSoundRead ----------------------------------------------------------

COggSoundRead::COggSoundRead()
{
    m_Callbacks.read_func = &COggSoundRead::MemoryRead;
    m_Callbacks.seek_func = &COggSoundRead::MemorySeek;
    m_Callbacks.close_func = &COggSoundRead::MemoryClose;
    m_Callbacks.tell_func = &COggSoundRead::MemoryTell;
}

COggSoundRead::~COggSoundRead() { Release(); }

// Returns the number of bytes copied. A result of 0 tells vorbisfile that the data has ended.
size_t COggSoundRead::MemoryRead(void* buffer, size_t size, size_t count, void* source)
{
    auto* s = static_cast<MemorySource*>(source);
    if (!s || !buffer || s->offset >= s->size)
        return 0;
    const size_t left = s->size - s->offset;
    size_t n = size * count;
    if (size != 0 && n / size != count)
        n = left;  // the product overflowed: as much as there is
    // With 100 bytes left, a request for 4096 gives 100.
    if (n > left)
        n = left;
    std::memcpy(buffer, s->data + s->offset, n);
    s->offset += static_cast<DWORD>(n);
    return n;
}

// The target is worked out in 64 bits, so a negative or too large one is caught before it is
// stored, and a refused seek leaves the cursor where it was. With 1000 bytes, SEEK_END and -200
// lead to 800.
int COggSoundRead::MemorySeek(void* source, ogg_int64_t offset, int whence)
{
    auto* s = static_cast<MemorySource*>(source);
    if (!s)
        return -1;
    ogg_int64_t target;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<ogg_int64_t>(s->offset) + offset; break;
    case SEEK_END: target = static_cast<ogg_int64_t>(s->size) + offset; break;
    default: return -1;
    }
    // Standing exactly at the end is allowed, because vorbisfile seeks there to learn the length.
    if (target < 0 || target > static_cast<ogg_int64_t>(s->size))
        return -1;
    s->offset = static_cast<DWORD>(target);
    return 0;
}

// Nothing to release: the bytes belong to the resource or to the caller of OpenMemory.
int COggSoundRead::MemoryClose(void*) { return 0; }

long COggSoundRead::MemoryTell(void* source)
{
    auto* s = static_cast<MemorySource*>(source);
    return s ? static_cast<long>(s->offset) : -1;
}

HRESULT COggSoundRead::Open(int id, const char* name)
{
    Release();
    if (HRSRC resource = FindSoundResource(id, name)) {
        m_hResource = LoadResource(nullptr, resource);
        const DWORD size = SizeofResource(nullptr, resource);
        const void* data = m_hResource ? LockResource(m_hResource) : nullptr;
        if (!m_hResource || !data) {
            LogPrint(&g_MainLog, "  CCOggSoundRead::LockResource error: returned NULL\n");
            return E_FAIL;
        }
        // OpenMemory clears only the decoder and does not call Release, so the resource handle
        // taken above stays held.
        return OpenMemory(data, size);
    } else {
        if (name && *name)
            m_pFile = std::fopen(w32_map_path(name).c_str(), "rb");
        if (!m_pFile) {
            LogPrint(&g_MainLog, "  CCOggSoundRead::Open error: fopen call failed\n");
            return E_FAIL;
        }
        const int r = ov_open(m_pFile, &m_vf, nullptr, 0);
        // A failed ov_open leaves the file with its caller. The decoder flag is still false, so
        // Release will close the file itself.
        if (r < 0) {
            LogPrint(&g_MainLog, "  CCOggSoundRead::Open error: ov_open returned %i\n", r);
            return E_FAIL;
        }
    }
    m_bDecoderOpen = true;
    return TakeStreamInfo();
}

HRESULT COggSoundRead::OpenMemory(const void* data, DWORD size)
{
    if (m_bDecoderOpen) {
        ov_clear(&m_vf);
        m_bDecoderOpen = false;
    }
    m_Source.data = static_cast<const BYTE*>(data);
    m_Source.size = data ? size : 0;
    m_Source.offset = 0;
    // Vorbisfile keeps the address of m_Source, so this object has to stay at the same place while
    // the decoder is open.
    const int r = ov_open_callbacks(&m_Source, &m_vf, nullptr, 0, m_Callbacks);
    if (r < 0) {
        LogPrint(&g_MainLog, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", r);
        return E_FAIL;
    }
    m_bDecoderOpen = true;
    return TakeStreamInfo();
}

HRESULT COggSoundRead::TakeStreamInfo()
{
    const vorbis_info* vi = ov_info(&m_vf, -1);
    const ogg_int64_t total = ov_pcm_total(&m_vf, -1);
    // Everything below builds on these values. The limits keep the block size within a WORD and
    // non-zero, and a negative total means that the length could not be found.
    if (!vi || vi->channels < 1 || vi->channels > 255 || vi->rate < 1 || total < 0) {
        LogPrint(&g_MainLog, "  CCOggSoundRead::Open error: ov_open returned %i\n", OV_EBADHEADER);
        Release();
        return E_FAIL;
    }
    m_wfx = WAVEFORMATEX{};
    m_wfx.wFormatTag = WAVE_FORMAT_PCM;
    m_wfx.nChannels = static_cast<WORD>(vi->channels);
    m_wfx.nSamplesPerSec = static_cast<DWORD>(vi->rate);
    // Samples are always decoded to 16 bits, so a stereo frame takes 4 bytes and 44100 frames per
    // second make 176400 bytes.
    m_wfx.nBlockAlign = static_cast<WORD>(2 * vi->channels);
    m_wfx.nAvgBytesPerSec = m_wfx.nBlockAlign * m_wfx.nSamplesPerSec;
    m_wfx.wBitsPerSample = 16;
    m_wfx.cbSize = 0;
    // Streams too long for a 32-bit byte count are cut there.
    const uint64_t bytes = static_cast<uint64_t>(total) * m_wfx.nBlockAlign;
    // Cut to whole frames: for 4-byte frames 4294967295 leaves a remainder of 3, so the size
    // becomes 4294967292.
    m_dwSize = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu - 0xFFFFFFFFu % m_wfx.nBlockAlign : static_cast<DWORD>(bytes);
    return S_OK;
}

HRESULT COggSoundRead::Reset()
{
    m_Source.offset = 0;
    if (m_pFile)
        std::fseek(m_pFile, 0, SEEK_SET);
    // The seek has to go through the decoder, since moving the source alone would leave its
    // already decoded data and its position unchanged.
    if (m_bDecoderOpen)
        ov_pcm_seek(&m_vf, 0);
    return S_OK;
}

HRESULT COggSoundRead::Read(UINT count, BYTE* buffer, UINT* read)
{
    *read = 0;
    if (!m_bDecoderOpen)
        return E_FAIL;
    // ov_read gives back at most what one packet holds, so it is repeated until the request is
    // filled or the stream ends.
    while (*read < count) {
        UINT want = count - *read;
        if (want > 4096)
            want = 4096;
        int bitstream = 0;
        // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples, matching the format
        // set in TakeStreamInfo.
        const long n = ov_read(&m_vf, reinterpret_cast<char*>(buffer + *read), static_cast<int>(want), 0, 2, 1,
                               &bitstream);
        // The end of the stream is not an error: the caller gets S_OK and a count below what it
        // asked for, down to 0.
        if (n == 0)
            break;
        if (n < 0) {
            LogPrint(&g_MainLog, "  COggSoundRead::Read error: error in the stream\n");
            return E_FAIL;
        }
        *read += static_cast<UINT>(n);
    }
    return S_OK;
}

// The decoder goes first, while its source still exists. Clearing m_pFile with it prevents a
// second close; the fclose further down is for a file that ov_open did not accept. Repeated calls
// do nothing more.
void COggSoundRead::Release()
{
    if (m_bDecoderOpen) {
        ov_clear(&m_vf);  // closes a file that ov_open took
        m_bDecoderOpen = false;
        m_pFile = nullptr;
    }
    if (m_hResource) {
        FreeResource(m_hResource);
        m_hResource = nullptr;
    }
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_Source = MemorySource{};
}

HRESULT COggSoundRead::Close()
{
    Release();
    return S_OK;
}

// Counts sample frames, not bytes. COggStream only compares it with zero, so do not use it to size
// a buffer.
DWORD COggSoundRead::GetRemaining()
{
    if (!m_bDecoderOpen)
        return 0;
    const ogg_int64_t left = ov_pcm_total(&m_vf, -1) - ov_pcm_tell(&m_vf);
    return left > 0 ? static_cast<DWORD>(left > 0xFFFFFFFF ? 0xFFFFFFFF : left) : 0;
}

float COggSoundRead::GetDuration()
{
    return m_bDecoderOpen ? static_cast<float>(ov_time_total(&m_vf, -1)) : 0.0f;
}

float COggSoundRead::GetPosition() { return m_bDecoderOpen ? static_cast<float>(ov_time_tell(&m_vf)) : 0.0f; }
