// DirectSound 8 as this program uses it: the device, the primary buffer with
// its 3D listener, secondary buffers (plain, 3D, streamed) with position
// notifications. Stands on OpenAL Soft (see platform/dsound): every secondary
// buffer is a ring in memory that an OpenAL streaming source plays, so data
// written while a buffer plays is heard once the play cursor gets there.
// Which device is opened is a setting of the layer: the environment variable
// W32_SOUND_DEVICE ("default", "loopback", "none"), or dsound_test.h.
// Interfaces are thread-safe, as DirectSound's are.
#pragma once
#include "d3d9types.h"
#include "mmsystem.h"
#include "unknwn.h"
#include "dxresult.h"

// Several of these ids differ only in the last digit of the first group: 83 is the device, 84 the
// listener, 85 the buffer and 86 the 3D buffer. A slip there asks for another valid interface
// instead of failing to compile.
MIDL_INTERFACE_GUID(IDirectSound, 0x279AFA83, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
MIDL_INTERFACE_GUID(IDirectSound8, 0xC50A7E93, 0xF395, 0x4834, 0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66);
MIDL_INTERFACE_GUID(IDirectSoundBuffer, 0x279AFA85, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
MIDL_INTERFACE_GUID(IDirectSoundBuffer8, 0x6825A449, 0x7524, 0x4D82, 0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E);
MIDL_INTERFACE_GUID(IDirectSound3DListener, 0x279AFA84, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
MIDL_INTERFACE_GUID(IDirectSound3DBuffer, 0x279AFA86, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
MIDL_INTERFACE_GUID(IDirectSoundNotify, 0xB0210783, 0x89CD, 0x11D0, 0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16);
// The names ending in 8 are plain aliases, so QueryInterface sees the same id whichever one the
// caller writes.
#define IID_IDirectSound3DListener8 IID_IDirectSound3DListener
#define IID_IDirectSound3DBuffer8 IID_IDirectSound3DBuffer
#define IID_IDirectSoundNotify8 IID_IDirectSoundNotify

typedef LONG* LPLONG;

// Both constants are all zero, so a zero-filled DSBUFFERDESC already asks for the default 3D
// algorithm.
inline constexpr GUID DS3DALG_DEFAULT = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Device capabilities.
#define DSCAPS_PRIMARYMONO 0x00000001
#define DSCAPS_PRIMARYSTEREO 0x00000002
#define DSCAPS_PRIMARY8BIT 0x00000004
#define DSCAPS_PRIMARY16BIT 0x00000008
#define DSCAPS_CONTINUOUSRATE 0x00000010
#define DSCAPS_EMULDRIVER 0x00000020
#define DSCAPS_CERTIFIED 0x00000040
#define DSCAPS_SECONDARYMONO 0x00000100
#define DSCAPS_SECONDARYSTEREO 0x00000200
#define DSCAPS_SECONDARY8BIT 0x00000400
#define DSCAPS_SECONDARY16BIT 0x00000800

// Buffer capabilities.
#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
// In DirectSound the DSBCAPS_CTRL flags are fixed at creation: a control that was not asked for
// then cannot be used on the buffer later. CTRL3D and CTRLPAN exclude each other, since a 3D
// buffer's position decides its panning.
#define DSBCAPS_CTRL3D 0x00000010
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000
#define DSBCAPS_LOCDEFER 0x00040000

// Looping is bit 0x1 when passed to Play but bit 0x4 when read from GetStatus. A looping buffer
// that plays reports 0x1 | 0x4 = 0x5, so test status only with the DSBSTATUS_ names.
#define DSBPLAY_LOOPING 0x00000001
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
#define DSBSTATUS_LOOPING 0x00000004
#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002

// These are alternative levels, not bits to combine: DSSCL_EXCLUSIVE is 3, the same number as
// NORMAL | PRIORITY.
#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

#define DSSPEAKER_DIRECTOUT 0x00000000
#define DSSPEAKER_HEADPHONE 0x00000001
#define DSSPEAKER_MONO 0x00000002
#define DSSPEAKER_QUAD 0x00000003
#define DSSPEAKER_STEREO 0x00000004
#define DSSPEAKER_SURROUND 0x00000005
#define DSSPEAKER_5POINT1 0x00000006
#define DSSPEAKER_7POINT1 0x00000007
#define DSSPEAKER_GEOMETRY_WIDE 20
// The configuration sits in the low byte and the geometry in bits 16 to 23.
// DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE) gives 4 | 20 << 16 = 0x00140004,
// from which the two extractors return 4 and 20. Compare a stored configuration through
// DSSPEAKER_CONFIG, as the geometry bits would spoil a direct comparison.
#define DSSPEAKER_CONFIG(a) ((BYTE)(a))
#define DSSPEAKER_GEOMETRY(a) ((BYTE)(((DWORD)(a) >> 16) & 0x00FF))
#define DSSPEAKER_COMBINED(c, g) ((DWORD)(((BYTE)(c)) | ((DWORD)((BYTE)(g))) << 16))

// Zero lies outside the MIN to MAX range on purpose: it asks SetFrequency to go back to the rate
// of the buffer's own format.
#define DSBFREQUENCY_ORIGINAL 0
#define DSBFREQUENCY_MIN 100
#define DSBFREQUENCY_MAX 200000
// Volumes are attenuations in hundredths of a decibel: 0 is the unchanged sound, -600 is 6 dB
// quieter (about half the amplitude) and -10000 is 100 dB down. There is no amplification.
#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
// Stands in DSBPOSITIONNOTIFY.dwOffset in place of a byte offset and asks for the event when the
// buffer stops.
#define DSBPN_OFFSETSTOP 0xFFFFFFFF

// Values for the apply parameter of the 3D setters. Deferred changes wait for the listener's
// CommitDeferredSettings, so that several of them take effect together.
#define DS3D_IMMEDIATE 0x00000000
#define DS3D_DEFERRED 0x00000001
#define DS3DMODE_NORMAL 0x00000000
#define DS3DMODE_HEADRELATIVE 0x00000001
#define DS3DMODE_DISABLE 0x00000002
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
// A full circle puts every direction inside the cone, so by default a source sounds the same
// whichever way it faces.
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX

typedef struct _DSCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMinSecondarySampleRate;
    DWORD dwMaxSecondarySampleRate;
    DWORD dwPrimaryBuffers;
    DWORD dwMaxHwMixingAllBuffers;
    DWORD dwMaxHwMixingStaticBuffers;
    DWORD dwMaxHwMixingStreamingBuffers;
    DWORD dwFreeHwMixingAllBuffers;
    DWORD dwFreeHwMixingStaticBuffers;
    DWORD dwFreeHwMixingStreamingBuffers;
    DWORD dwMaxHw3DAllBuffers;
    DWORD dwMaxHw3DStaticBuffers;
    DWORD dwMaxHw3DStreamingBuffers;
    DWORD dwFreeHw3DAllBuffers;
    DWORD dwFreeHw3DStaticBuffers;
    DWORD dwFreeHw3DStreamingBuffers;
    DWORD dwTotalHwMemBytes;
    DWORD dwFreeHwMemBytes;
    DWORD dwMaxContigFreeHwMemBytes;
    DWORD dwUnlockTransferRateHwBuffers;
    DWORD dwPlayCpuOverheadSwBuffers;
    DWORD dwReserved1;
    DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;
// 24 DWORDs of 4 bytes each; a field added, dropped or widened changes the size that callers put
// in dwSize.
static_assert(sizeof(DSCAPS) == 96, "DSCAPS layout");

typedef struct _DSBCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwUnlockTransferRate;
    DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;
static_assert(sizeof(DSBCAPS) == 20, "DSBCAPS layout");

// 36 bytes on 32-bit Windows; the format pointer makes it 40 here.
typedef struct _DSBUFFERDESC {
    // Fill with sizeof(DSBUFFERDESC), not a literal 36: four DWORDs, an 8-byte pointer and a
    // 16-byte GUID make 40.
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    // Null for the primary buffer, whose dwBufferBytes is 0 as well; its format is set afterwards
    // with SetFormat. A secondary buffer needs both.
    LPWAVEFORMATEX lpwfxFormat;
    GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

typedef struct _DS3DBUFFER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    // Cone angles are whole degrees, and the inside angle must not exceed the outside one. Between
    // the two cones the volume moves towards lConeOutsideVolume.
    DWORD dwInsideConeAngle;
    DWORD dwOutsideConeAngle;
    D3DVECTOR vConeOrientation;
    LONG lConeOutsideVolume;
    FLOAT flMinDistance;
    FLOAT flMaxDistance;
    DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER* LPCDS3DBUFFER;
static_assert(sizeof(DS3DBUFFER) == 64, "DS3DBUFFER layout");

typedef struct _DS3DLISTENER {
    DWORD dwSize;
    D3DVECTOR vPosition;
    D3DVECTOR vVelocity;
    D3DVECTOR vOrientFront;
    D3DVECTOR vOrientTop;
    FLOAT flDistanceFactor;
    FLOAT flRolloffFactor;
    FLOAT flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER* LPCDS3DLISTENER;
// One DWORD, four vectors of 12 bytes and three floats: 4 + 48 + 12 = 64. DS3DBUFFER has the same
// size, so dwSize cannot tell the two structures apart.
static_assert(sizeof(DS3DLISTENER) == 64, "DS3DLISTENER layout");

typedef struct _DSBPOSITIONNOTIFY {
    DWORD dwOffset;
    HANDLE hEventNotify;
} DSBPOSITIONNOTIFY, *LPDSBPOSITIONNOTIFY;
typedef const DSBPOSITIONNOTIFY* LPCDSBPOSITIONNOTIFY;

// Declared ahead because the two interfaces refer to each other: the device creates buffers, and a
// buffer's Initialize takes the device.
struct IDirectSoundBuffer;

struct IDirectSound : public IUnknown {
    STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer, IUnknown* outer) PURE;
    STDMETHOD(GetCaps)(LPDSCAPS caps) PURE;
    // In DirectSound a duplicate plays the same sample memory as its original, so writing to one
    // changes what both play, while position and volume are separate.
    STDMETHOD(DuplicateSoundBuffer)(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) PURE;
    STDMETHOD(SetCooperativeLevel)(HWND window, DWORD level) PURE;
    STDMETHOD(Compact)() PURE;
    STDMETHOD(GetSpeakerConfig)(LPDWORD config) PURE;
    STDMETHOD(SetSpeakerConfig)(DWORD config) PURE;
    STDMETHOD(Initialize)(const GUID* device) PURE;
};

// Adds its method after the inherited ones, so an IDirectSound8 pointer can be passed wherever an
// IDirectSound pointer is expected.
struct IDirectSound8 : public IDirectSound {
    STDMETHOD(VerifyCertification)(LPDWORD certified) PURE;
};
typedef IDirectSound* LPDIRECTSOUND;
typedef IDirectSound8* LPDIRECTSOUND8;

struct IDirectSoundBuffer : public IUnknown {
    STDMETHOD(GetCaps)(LPDSBCAPS caps) PURE;
    // Both results are byte offsets into the buffer. New data belongs at or after the write
    // cursor; the stretch from the play cursor up to it is already committed for playing.
    STDMETHOD(GetCurrentPosition)(LPDWORD playCursor, LPDWORD writeCursor) PURE;
    STDMETHOD(GetFormat)(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) PURE;
    STDMETHOD(GetVolume)(LPLONG volume) PURE;
    STDMETHOD(GetPan)(LPLONG pan) PURE;
    STDMETHOD(GetFrequency)(LPDWORD frequency) PURE;
    STDMETHOD(GetStatus)(LPDWORD status) PURE;
    STDMETHOD(Initialize)(IDirectSound* ds, LPCDSBUFFERDESC desc) PURE;
    // The buffer is a ring, so a range that passes the end comes back in two parts. With an
    // 8000-byte buffer, offset 6000 and 4000 bytes, audio1 covers 2000 bytes from 6000 and audio2
    // 2000 bytes from 0. Without a wrap audio2 is null and bytes2 is 0. DSBLOCK_FROMWRITECURSOR
    // replaces offset, and DSBLOCK_ENTIREBUFFER replaces bytes.
    STDMETHOD(Lock)(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD bytes1, LPVOID* audio2, LPDWORD bytes2,
                    DWORD flags) PURE;
    // Without DSBPLAY_LOOPING the buffer stops by itself at its end; a streamed buffer that is
    // refilled while it plays needs the flag.
    STDMETHOD(Play)(DWORD reserved1, DWORD priority, DWORD flags) PURE;
    STDMETHOD(SetCurrentPosition)(DWORD newPosition) PURE;
    STDMETHOD(SetFormat)(const WAVEFORMATEX* format) PURE;
    STDMETHOD(SetVolume)(LONG volume) PURE;
    STDMETHOD(SetPan)(LONG pan) PURE;
    STDMETHOD(SetFrequency)(DWORD frequency) PURE;
    STDMETHOD(Stop)() PURE;
    // Takes the pointers that Lock returned, with the number of bytes really written to each part,
    // which may be less than was locked.
    STDMETHOD(Unlock)(LPVOID audio1, DWORD bytes1, LPVOID audio2, DWORD bytes2) PURE;
    // Brings back the memory of a lost buffer but not its sound; the caller has to write the
    // samples again.
    STDMETHOD(Restore)() PURE;
};
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;

// Obtained by QueryInterface from a primary buffer created with DSBCAPS_CTRL3D; the settings apply
// to the whole scene, not to one sound.
struct IDirectSound3DListener : public IUnknown {
    STDMETHOD(GetAllParameters)(LPDS3DLISTENER listener) PURE;
    STDMETHOD(GetDistanceFactor)(FLOAT* factor) PURE;
    STDMETHOD(GetDopplerFactor)(FLOAT* factor) PURE;
    STDMETHOD(GetOrientation)(D3DVECTOR* front, D3DVECTOR* top) PURE;
    STDMETHOD(GetPosition)(D3DVECTOR* position) PURE;
    STDMETHOD(GetRolloffFactor)(FLOAT* factor) PURE;
    STDMETHOD(GetVelocity)(D3DVECTOR* velocity) PURE;
    STDMETHOD(SetAllParameters)(LPCDS3DLISTENER listener, DWORD apply) PURE;
    STDMETHOD(SetDistanceFactor)(FLOAT factor, DWORD apply) PURE;
    STDMETHOD(SetDopplerFactor)(FLOAT factor, DWORD apply) PURE;
    // Both vectors are passed together because they describe one orientation; they should be at
    // right angles to each other.
    STDMETHOD(SetOrientation)(FLOAT xFront, FLOAT yFront, FLOAT zFront, FLOAT xTop, FLOAT yTop, FLOAT zTop,
                              DWORD apply) PURE;
    STDMETHOD(SetPosition)(FLOAT x, FLOAT y, FLOAT z, DWORD apply) PURE;
    STDMETHOD(SetRolloffFactor)(FLOAT factor, DWORD apply) PURE;
    STDMETHOD(SetVelocity)(FLOAT x, FLOAT y, FLOAT z, DWORD apply) PURE;
    // Applies the deferred settings of the 3D buffers as well as the listener's own.
    STDMETHOD(CommitDeferredSettings)() PURE;
};
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;

// Obtained by QueryInterface from a secondary buffer created with DSBCAPS_CTRL3D.
struct IDirectSound3DBuffer : public IUnknown {
    STDMETHOD(GetAllParameters)(LPDS3DBUFFER buffer) PURE;
    STDMETHOD(GetConeAngles)(LPDWORD inside, LPDWORD outside) PURE;
    STDMETHOD(GetConeOrientation)(D3DVECTOR* orientation) PURE;
    STDMETHOD(GetConeOutsideVolume)(LPLONG volume) PURE;
    STDMETHOD(GetMaxDistance)(FLOAT* distance) PURE;
    STDMETHOD(GetMinDistance)(FLOAT* distance) PURE;
    STDMETHOD(GetMode)(LPDWORD mode) PURE;
    STDMETHOD(GetPosition)(D3DVECTOR* position) PURE;
    STDMETHOD(GetVelocity)(D3DVECTOR* velocity) PURE;
    STDMETHOD(SetAllParameters)(LPCDS3DBUFFER buffer, DWORD apply) PURE;
    STDMETHOD(SetConeAngles)(DWORD inside, DWORD outside, DWORD apply) PURE;
    STDMETHOD(SetConeOrientation)(FLOAT x, FLOAT y, FLOAT z, DWORD apply) PURE;
    STDMETHOD(SetConeOutsideVolume)(LONG volume, DWORD apply) PURE;
    STDMETHOD(SetMaxDistance)(FLOAT distance, DWORD apply) PURE;
    STDMETHOD(SetMinDistance)(FLOAT distance, DWORD apply) PURE;
    STDMETHOD(SetMode)(DWORD mode, DWORD apply) PURE;
    STDMETHOD(SetPosition)(FLOAT x, FLOAT y, FLOAT z, DWORD apply) PURE;
    STDMETHOD(SetVelocity)(FLOAT x, FLOAT y, FLOAT z, DWORD apply) PURE;
};
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;

struct IDirectSoundNotify : public IUnknown {
    // Needs a buffer created with DSBCAPS_CTRLPOSITIONNOTIFY and stopped at the time of the call.
    // The new list replaces the former one instead of adding to it.
    STDMETHOD(SetNotificationPositions)(DWORD count, LPCDSBPOSITIONNOTIFY positions) PURE;
};
typedef IDirectSoundNotify* LPDIRECTSOUNDNOTIFY;

// Called once per device until it returns FALSE; context is handed through unchanged from
// DirectSoundEnumerateA. Check guid for null before reading it.
typedef BOOL(CALLBACK* LPDSENUMCALLBACKA)(GUID* guid, LPCSTR description, LPCSTR module, LPVOID context);

// The first entry is the default device (null GUID), as on Windows.
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);
// device: null (or DSDEVID_DefaultPlayback) for the layer's device. Fails with
// DSERR_NODRIVER when the setting is "none" or no device can be opened.
HRESULT WINAPI DirectSoundCreate8(const GUID* device, LPDIRECTSOUND8* ds, IUnknown* outer);
