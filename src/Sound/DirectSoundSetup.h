// The process-wide DirectSound device: the device, the primary buffer, the
// 3D listener and its parameters, the report of the sound hardware, and the
// volume conversions that every sound part uses. Free functions over
// process-wide state; main thread only (the music workers read g_pDS only
// while their owner creates them on the main thread).
#pragma once
#include <windows.h>
#include <dsound.h>
#include <d3dx9math.h>

#include <string>

extern IDirectSound8* g_pDS;
extern IDirectSoundBuffer* g_pDSBPrimary;
extern IDirectSound3DListener* g_pDSListener;

// World axes (Z up); SetListener3D turns them into DirectSound's.
extern D3DXVECTOR3 g_vListenerPosition;
extern D3DXVECTOR3 g_vListenerVelocity;

HRESULT InitDirectSound(HWND window);
void ReleaseDirectSound();

// The capabilities read by InitDirectSound (their rates bound SetFrequency).
const DSCAPS& GetSoundDeviceCaps();
void GetSoundDeviceBufferCaps(DSCAPS* caps);
std::string GetSoundDeviceSpeakerConfig();

HRESULT SetRolloffFactor(float factor);
HRESULT SetDistanceFactor(float factor);
float GetDistanceFactor();
HRESULT SetListener3D(const D3DXVECTOR3& front, const D3DXVECTOR3& top, float doppler);
// The listener parameters as last given to DirectSound.
const DS3DLISTENER& GetListenerParameters();

// Percent 0..100 <-> hundredths of a decibel (-10000 is silence).
int PercentToDsVolume(int percent);
int DsVolumeToPercent(int volume);

void ToggleMutePrimaryBuffer();

// World (x, y, z) as DirectSound's (x, z, y); the same swap turns it back.
inline D3DVECTOR ToDsVector(const D3DXVECTOR3& v) { return D3DVECTOR{v.x, v.z, v.y}; }
inline D3DXVECTOR3 FromDsVector(const D3DVECTOR& v) { return D3DXVECTOR3(v.x, v.z, v.y); }
