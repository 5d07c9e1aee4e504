// The process-wide DirectSound device, primary buffer and 3D listener.
#include "Sound/DirectSoundSetup.h"

#include "Utils/Log.h"

#include <objbase.h>

#include <cmath>
#include <cstring>

// Sets up the DirectSound device, its primary buffer and the 3D listener, and keeps them in
// process-wide pointers until release. InitDirectSound comes first; without it the setters and
// queries return early with an error, zero or placeholder result. A cached parameter block
// collects the listener settings, and SetListener3D sends it as a whole, so factors set earlier
// travel along with position and orientation. The primary volume is read once during setup and
// serves as the level to restore after a mute. The percent conversions depend on none of this
// state.
IDirectSound8* g_pDS = nullptr;
IDirectSoundBuffer* g_pDSBPrimary = nullptr;
IDirectSound3DListener* g_pDSListener = nullptr;
D3DXVECTOR3 g_vListenerPosition(0, 0, 0);
D3DXVECTOR3 g_vListenerVelocity(0, 0, 0);

namespace {

// Zero until InitDirectSound fills it and again after ReleaseDirectSound.
DSCAPS g_Caps{};
// Local copy of the listener's settings. The setters write it before calling the device, so it can
// differ from the device after a failed call.
DS3DLISTENER g_ListenerParams{};
// Level that unmuting returns to, in hundredths of a decibel.
LONG g_lPrimaryVolume = 0;
bool g_bPrimaryMuted = false;

BOOL CALLBACK EnumerateDevice(GUID*, LPCSTR description, LPCSTR module, LPVOID)
{
    LogPrint(&g_MainLog, " Sound device: %s\n", description);
    LogPrint(&g_MainLog, " Device module: %s\n", module);
    // TRUE asks for the next device; FALSE would end the list here.
    return TRUE;
}

}  // namespace

// The reference stays valid for the whole program, but the contents change on setup and release.
const DSCAPS& GetSoundDeviceCaps() { return g_Caps; }
const DS3DLISTENER& GetListenerParameters() { return g_ListenerParams; }

// The caller's block is overwritten in full. Without a device, or after a failed query, it holds
// zeros apart from its size.
void GetSoundDeviceBufferCaps(DSCAPS* caps)
{
    std::memset(caps, 0, sizeof(DSCAPS));
    // DirectSound checks dwSize to learn which structure it was given, so it must be set before
    // GetCaps.
    caps->dwSize = sizeof(DSCAPS);
    if (!g_pDS)
        return;
    const HRESULT hr = g_pDS->GetCaps(caps);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", DXGetErrorStringA(hr));
        std::memset(caps, 0, sizeof(DSCAPS));
        caps->dwSize = sizeof(DSCAPS);
    }
}

std::string GetSoundDeviceSpeakerConfig()
{
    if (!g_pDS)
        return "unknown speaker config";
    DWORD config = 0;
    const HRESULT hr = g_pDS->GetSpeakerConfig(&config);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n",
                 DXGetErrorStringA(hr));
        return "unknown speaker config";
    }
    // The value packs two things: the speaker layout in the low byte and, for stereo, the angle in
    // bits 16 to 23. For example 0x00140004 is layout 4, stereo, with an angle of 0x14, which is
    // 20 degrees.
    switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
        return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
        return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
        return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
        return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
        std::string text = "The audio is played through stereo speakers.\n";
        switch (DSSPEAKER_GEOMETRY(config)) {
        case 5: text += "The speakers are directed over an arc of 5 degrees."; break;
        case 10: text += "The speakers are directed over an arc of 10 degrees."; break;
        case 20: text += "The speakers are directed over an arc of 20 degrees."; break;
        case 180: text += "The speakers are directed over an arc of 180 degrees."; break;
        // Other angles, including none given, leave just the first sentence.
        default: break;
        }
        return text;
    }
    case DSSPEAKER_SURROUND:
        return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
        return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
        return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
    default:
        return "unknown speaker config";
    }
}

// The steps depend on each other: COM, device, cooperative level, primary buffer, listener,
// format. A failed step returns its error at once and leaves the objects made so far in the
// globals, where ReleaseDirectSound finds them.
HRESULT InitDirectSound(HWND window)
{
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  InitDirectSound error: CoInitialize returned %s\n", DXGetErrorStringA(hr));
        return hr;
    }
    DirectSoundEnumerateA(&EnumerateDevice, nullptr);

    hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  InitDirectSound error: DirectSoundCreate8 returned %s\n", DXGetErrorStringA(hr));
        return hr;
    }

    GetSoundDeviceBufferCaps(&g_Caps);
    LogPrint(&g_MainLog, " Sound device parameters:\n");
    if (g_Caps.dwFlags & DSCAPS_EMULDRIVER)
        LogPrint(&g_MainLog, "  is being emulated through the waveform-audio functions\n");
    if (g_Caps.dwFlags & DSCAPS_PRIMARY16BIT)
        LogPrint(&g_MainLog, "  supports primary sound buffers with 16-bit samples\n");
    if (g_Caps.dwFlags & DSCAPS_PRIMARYSTEREO)
        LogPrint(&g_MainLog, "  supports stereo primary buffers\n");
    if (g_Caps.dwFlags & DSCAPS_SECONDARY16BIT)
        LogPrint(&g_MainLog, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n");
    if (g_Caps.dwFlags & DSCAPS_SECONDARYSTEREO)
        LogPrint(&g_MainLog, "  supports hardware-mixed stereo secondary buffers\n");
    LogPrint(&g_MainLog, "  supports sample rates from %u Hz to %u Hz\n", g_Caps.dwMinSecondarySampleRate,
             g_Caps.dwMaxSecondarySampleRate);
    LogPrint(&g_MainLog, "  number of unallocated static buffers %u\n", g_Caps.dwFreeHwMixingStaticBuffers);
    LogPrint(&g_MainLog, "  maximum number of static buffers %u\n", g_Caps.dwMaxHwMixingStaticBuffers);
    LogPrint(&g_MainLog, "  number of unallocated 3-D buffers %u\n", g_Caps.dwFreeHw3DStaticBuffers);
    LogPrint(&g_MainLog, "  maximum number of static 3-D buffers %u\n", g_Caps.dwMaxHw3DStaticBuffers);
    LogPrint(&g_MainLog, "%s\n", GetSoundDeviceSpeakerConfig().c_str());

    // Priority level is what permits the SetFormat call on the primary buffer further down.
    hr = g_pDS->SetCooperativeLevel(window, DSSCL_PRIORITY);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  InitDirectSound error: SetCooperativeLevel returned %s\n", DXGetErrorStringA(hr));
        return hr;
    }

    // Size and format stay zero, as DirectSound requires for a primary buffer; the format is set
    // separately afterwards.
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(DSBUFFERDESC);
    // The 3D flag is needed to obtain the listener from this buffer, the volume flag to mute it.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    desc.guid3DAlgorithm = DS3DALG_DEFAULT;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n",
                 DXGetErrorStringA(hr));
        // Second try without volume control. Sound and listener still work then, but the buffer
        // refuses volume changes, so muting it has no effect.
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
        hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
        if (FAILED(hr)) {
            LogPrint(&g_MainLog, "  InitDirectSound error: CreateSoundBuffer returned %s\n", DXGetErrorStringA(hr));
            return hr;
        }
    }

    hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&g_pDSListener));
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
                 DXGetErrorStringA(hr));
        return hr;
    }

    // The size must be filled in before the call. Reading the defaults here matters because
    // SetListener3D later sends the whole block, including fields that nobody has set. It also
    // replaces factors stored before setup.
    g_ListenerParams.dwSize = sizeof(DS3DLISTENER);
    g_pDSListener->GetAllParameters(&g_ListenerParams);

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    // The rates must agree with each other: 2 channels of 16 bits make 4 bytes per frame, and
    // 44100 frames of 4 bytes make 176400 bytes per second.
    format.nAvgBytesPerSec = 176400;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    hr = g_pDSBPrimary->SetFormat(&format);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  InitDirectSound error: SetFormat returned %s\n", DXGetErrorStringA(hr));
        return hr;
    }

    g_pDSBPrimary->GetVolume(&g_lPrimaryVolume);
    g_bPrimaryMuted = false;
    return S_OK;
}

// Pointers are tested and cleared one by one, so a partly completed setup can be released too. The
// device goes after the buffer and listener that came from it.
void ReleaseDirectSound()
{
    // The saved level is put back while the buffer still exists.
    if (g_bPrimaryMuted && g_pDSBPrimary) {
        g_pDSBPrimary->SetVolume(g_lPrimaryVolume);
        g_bPrimaryMuted = false;
    }
    LogPrint(&g_MainLog, " Release g_pDSBPrimary\n");
    if (g_pDSBPrimary) {
        g_pDSBPrimary->Release();
        g_pDSBPrimary = nullptr;
    }
    LogPrint(&g_MainLog, " Release g_pDSListener\n");
    if (g_pDSListener) {
        g_pDSListener->Release();
        g_pDSListener = nullptr;
    }
    LogPrint(&g_MainLog, " Release g_pDS\n");
    if (g_pDS) {
        g_pDS->Release();
        g_pDS = nullptr;
    }
    g_Caps = DSCAPS{};
    g_ListenerParams = DS3DLISTENER{};
    // Comes last because COM objects must be released before COM is shut down on this thread.
    CoUninitialize();
}

// The factor is stored even without a listener, in which case E_FAIL is returned. DS3D_IMMEDIATE
// applies it at once instead of waiting for a commit.
HRESULT SetRolloffFactor(float factor)
{
    g_ListenerParams.flRolloffFactor = factor;
    if (!g_pDSListener)
        return E_FAIL;
    const HRESULT hr = g_pDSListener->SetRolloffFactor(factor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrint(&g_MainLog, "  SetRolloffFactor error: SetRolloffFactor returned %s\n", DXGetErrorStringA(hr));
    return hr;
}

HRESULT SetDistanceFactor(float factor)
{
    g_ListenerParams.flDistanceFactor = factor;
    if (!g_pDSListener)
        return E_FAIL;
    const HRESULT hr = g_pDSListener->SetDistanceFactor(factor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrint(&g_MainLog, "  SetDistanceFactor error: SetDistanceFactor returned %s\n", DXGetErrorStringA(hr));
    return hr;
}

// Asks the device and not the cached block; 0 means no listener or a failed query.
float GetDistanceFactor()
{
    if (!g_pDSListener)
        return 0;
    float factor = 0;
    const HRESULT hr = g_pDSListener->GetDistanceFactor(&factor);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  GetDistanceFactor error: GetDistanceFactor returned %s\n", DXGetErrorStringA(hr));
        return 0;
    }
    return factor;
}

// Position and velocity come from the two globals, so they must be updated before this call. The
// vectors pass through the axis swap: a world up of (0,0,1) reaches DirectSound as (0,1,0).
// Rolloff and distance factors go along unchanged from the cached block.
HRESULT SetListener3D(const D3DXVECTOR3& front, const D3DXVECTOR3& top, float doppler)
{
    if (!g_pDSListener)
        return E_FAIL;
    g_ListenerParams.dwSize = sizeof(DS3DLISTENER);
    g_ListenerParams.vPosition = ToDsVector(g_vListenerPosition);
    g_ListenerParams.vVelocity = ToDsVector(g_vListenerVelocity);
    g_ListenerParams.vOrientFront = ToDsVector(front);
    g_ListenerParams.vOrientTop = ToDsVector(top);
    g_ListenerParams.flDopplerFactor = doppler;
    return g_pDSListener->SetAllParameters(&g_ListenerParams, DS3D_IMMEDIATE);
}

// Each tenfold drop in percent costs 5000 units, or 50 dB: 100 gives 0, 50 gives -1505 and 10
// gives -5000. Zero and below are handled apart because the logarithm has no value there.
// Percentages above 100 are not clamped and would give a positive volume, so callers must stay
// within range.
int PercentToDsVolume(int percent)
{
    if (percent <= 0)
        return -10000;
    // Adding 0.5 before floor rounds to the nearest unit for negative values as well, where a
    // plain cast would cut towards zero.
    return static_cast<int>(std::floor(5000.0 * std::log10(percent * 0.01) + 0.5));
}

int DsVolumeToPercent(int volume)
{
    if (volume <= -10000)
        return 0;
    // Inverse of the curve above, 0.0002 being 1/5000: -1505 gives 10 to the power -0.301, about
    // 0.5, which rounds to 50.
    return static_cast<int>(std::floor(std::pow(10.0, volume * 0.0002) * 100.0 + 0.5));
}

// Returns to the level read during setup, not to one set on the buffer since. The flag flips
// whether or not the buffer accepts the change.
void ToggleMutePrimaryBuffer()
{
    if (!g_pDSBPrimary)
        return;
    if (!g_bPrimaryMuted) {
        g_pDSBPrimary->SetVolume(DSBVOLUME_MIN);
        g_bPrimaryMuted = true;
    } else {
        g_pDSBPrimary->SetVolume(g_lPrimaryVolume);
        g_bPrimaryMuted = false;
    }
}
