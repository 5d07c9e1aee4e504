// One sound decoded whole into a DirectSound secondary buffer: plain (2D) or
// positional (3D, on the listener of DirectSoundSetup), optionally attached
// to a scene object. Every sound joins the process-wide sound list in
// creation order and leaves it when deleted. Main thread only.
#pragma once
#include "Sound/DirectSoundSetup.h"
#include "Sound/SoundRead.h"

#include <memory>
#include <string>
#include <vector>

class Object;

class SoundObject {
public:
    // Told while a sound buffer is filled (to keep a window responsive).
    class CLoadingProgressHandler {
    public:
        virtual ~CLoadingProgressHandler() = default;
        virtual void OnProgress(int done, int total) = 0;
    };
    static CLoadingProgressHandler* s_pLoadingProgressHandler;

    SoundObject();
    ~SoundObject();
    SoundObject(const SoundObject&) = delete;
    SoundObject& operator=(const SoundObject&) = delete;

    // readerType: 0 WAVE, 1 Ogg Vorbis.
    HRESULT Create(int resourceId, const char* name, int readerType, bool is3D, bool frequencyControl);
    HRESULT PlayBuffer(bool loop);
    HRESULT PlayRepeated(int count);
    HRESULT Stop();
    void Update();

    HRESULT SetVolume(int percent);
    int GetVolume();
    void SetVolumeRange(int minimum, int maximum);
    void SetMaxVolume(int maximum);
    void ToggleMute();
    bool IsMuted() const { return m_bMuted; }

    HRESULT SetObjectProperties(float minDistance, float maxDistance);
    HRESULT SetObjectProperties(const D3DXVECTOR3& position, const D3DXVECTOR3& velocity, float minDistance,
                                float maxDistance);
    HRESULT SetPosition(const D3DXVECTOR3& position);
    HRESULT GetPosition(D3DXVECTOR3* position);
    HRESULT SetVelocity(const D3DXVECTOR3& velocity);
    HRESULT GetVelocity(D3DXVECTOR3* velocity);
    HRESULT SetConeAngles(DWORD inside, DWORD outside);
    void AttachToObject(Object* object);
    void DetachObject() { m_pAttachedObject = nullptr; }
    Object* GetAttachedObject() const { return m_pAttachedObject; }

    bool IsPlaying();
    bool Is3D() const { return m_pDS3DBuffer != nullptr; }
    float GetDuration() const { return m_fDuration; }
    std::string GetName() const { return m_Name; }
    HRESULT GetCaps(DSBCAPS* caps);
    DWORD GetFrequency();
    DWORD GetCreationFrequency() const { return m_dwFrequency; }
    HRESULT SetFrequency(DWORD hz);
    HRESULT SetPlayPosition(float seconds);
    float GetPlayPosition();
    bool IsInSoftware();
    void GetDistances(float* minimum, float* maximum) const;

    // Restores a lost buffer and fills it again (before every play).
    HRESULT RestoreBuffers();

    IDirectSoundBuffer* m_pDSBuffer = nullptr;
    IDirectSound3DBuffer* m_pDS3DBuffer = nullptr;
    DS3DBUFFER m_dsBufferParams{};
    DWORD m_dwLength = 0;
    float m_fDuration = 0;
    std::unique_ptr<CSoundRead> m_pSoundRead;
    BOOL m_bPlaying = FALSE;
    std::string m_Name;
    int m_nVolumeMin = 0;
    int m_nVolumeMax = 100;
    int m_nVolume = 100;
    bool m_bMuted = false;
    int m_nRepeatCount = 0;
    D3DXVECTOR3 m_vPosition{0, 0, 0};
    Object* m_pAttachedObject = nullptr;
    DWORD m_dwFrequency = 0;
    bool m_bLooping = false;
    float m_fMinDistance = 0;
    float m_fMaxDistance = 0;

private:
    HRESULT CreateStaticBuffer(int resourceId, const char* name, int readerType, bool is3D, bool frequencyControl);
    HRESULT FillBuffer();
    HRESULT StartPlaying(DWORD playFlags);
    // A vector read back from the 3D buffer, in world axes.
    HRESULT Get3DVector(HRESULT (STDMETHODCALLTYPE IDirectSound3DBuffer::*get)(D3DVECTOR*), D3DXVECTOR3* out);
    void ReleaseBuffers();

    // What Create was given, so that a lost buffer can be read again.
    int m_nResourceId = 0;
    std::string m_SourceName;
    int m_nReaderType = 0;
    bool m_bReaderOpen = false;
};

// The process-wide sound list, in creation order.
std::vector<SoundObject*>& GetSoundList();
void ToggleMuteAllSounds();
SoundObject* FindSoundByObject(Object* object);
