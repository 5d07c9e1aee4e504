// Sound file readers: interleaved PCM bytes and their WAVEFORMATEX from RIFF
// WAVE data (mmio) or Ogg Vorbis data (vorbisfile). Each takes its data from
// an RCDATA resource of the program when one of the given id or name exists,
// else from a file of that name. Failures are logged and returned (E_FAIL
// unless said otherwise). One reader belongs to one thread at a time.
#pragma once
#include <windows.h>

#include <vorbis/vorbisfile.h>

class CSoundRead {
public:
    virtual ~CSoundRead() = default;
    // id: MAKEINTRESOURCE of its low 16 bits; 0 looks the resource up by name.
    virtual HRESULT Open(int id, const char* name) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Read(UINT count, BYTE* buffer, UINT* read) = 0;
    virtual HRESULT Close() = 0;
    virtual DWORD GetSize() = 0;
    virtual WAVEFORMATEX GetFormat() = 0;
    // 0 at the end of the data.
    virtual DWORD GetRemaining() = 0;
};

class CWaveSoundRead : public CSoundRead {
public:
    CWaveSoundRead() = default;
    ~CWaveSoundRead() override;
    CWaveSoundRead(const CWaveSoundRead&) = delete;
    CWaveSoundRead& operator=(const CWaveSoundRead&) = delete;

    HRESULT Open(int id, const char* name) override;
    // What Open does with a resource's bytes (they must outlive the reader).
    HRESULT OpenMemory(const void* data, DWORD size);
    HRESULT Reset() override;
    HRESULT Read(UINT count, BYTE* buffer, UINT* read) override;
    HRESULT Close() override;
    DWORD GetSize() override { return m_ckIn.cksize; }
    WAVEFORMATEX GetFormat() override;
    DWORD GetRemaining() override { return 0; }

    // The whole format block: 18 bytes and its cbSize extra bytes (null
    // before a successful open).
    const WAVEFORMATEX* GetFormatBlock() const { return m_pwfx; }

private:
    HRESULT Start();

    WAVEFORMATEX* m_pwfx = nullptr;  // allocated as bytes: 18 + cbSize
    HMMIO m_hmmioIn = nullptr;
    MMCKINFO m_ckIn{};
    MMCKINFO m_ckInRiff{};
};

class COggSoundRead : public CSoundRead {
public:
    COggSoundRead();
    ~COggSoundRead() override;
    COggSoundRead(const COggSoundRead&) = delete;
    COggSoundRead& operator=(const COggSoundRead&) = delete;

    HRESULT Open(int id, const char* name) override;
    // What Open does with a resource's bytes (they must outlive the reader).
    HRESULT OpenMemory(const void* data, DWORD size);
    HRESULT Reset() override;
    HRESULT Read(UINT count, BYTE* buffer, UINT* read) override;
    HRESULT Close() override;
    DWORD GetSize() override { return m_dwSize; }
    WAVEFORMATEX GetFormat() override { return m_wfx; }
    DWORD GetRemaining() override;

    float GetDuration();
    float GetPosition();

    // The memory source of the decoder (also the fuzz target's entry).
    struct MemorySource {
        const BYTE* data = nullptr;
        DWORD size = 0;
        DWORD offset = 0;
    };
    static size_t MemoryRead(void* buffer, size_t size, size_t count, void* source);
    static int MemorySeek(void* source, ogg_int64_t offset, int whence);
    static int MemoryClose(void* source);
    static long MemoryTell(void* source);

private:
    void Release();
    HRESULT TakeStreamInfo();

    OggVorbis_File m_vf{};
    bool m_bDecoderOpen = false;
    ov_callbacks m_Callbacks{};
    MemorySource m_Source;
    DWORD m_dwSize = 0;
    WAVEFORMATEX m_wfx{};
    HGLOBAL m_hResource = nullptr;
    FILE* m_pFile = nullptr;
};
