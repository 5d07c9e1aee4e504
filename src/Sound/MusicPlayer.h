// The music player: tracks played by one of four backends (a static sound,
// a DirectShow graph, an Ogg stream, or the optional outside music library
// "bass.dll" when it can be loaded), a command queue that Play, Stop and
// Next fill and Update works off once per frame, timed fades on the frame
// timer, and the playlist. Main thread only; the backends' workers are theirs.
#pragma once
#include "Sound/DirectShowObject.h"
#include "Sound/OggStream.h"
#include "Sound/SoundObject.h"
#include "Utils/Timer.h"

#include <string>
#include <utility>
#include <vector>

// Declares what a track is made from, the track with its backend, the command queue and the player
// that ties them together. A MusicTrackDesc goes into AddTrack, which produces a MusicTrack owned
// by the player. Requests become entries in MusicCommandQueue, and the player's state says whether
// the next ordinary entry may run. Tracks borrow the player's BassLibrary, so they have to be
// released before it is unloaded.
struct MusicTrackDesc {
    std::string name;
    int resourceId = 0;
    int type = 0;  // 0 static sound from WAVE data, 1 Ogg stream, 2 DirectShow file
    int volumeMin = 0;
    int volumeMax = 100;
};

// Entry points of the outside music library, when it is there.
struct BassLibrary {
    HMODULE module = nullptr;
    // Can be false although module is set, when an entry point is missing or Init failed.
    bool usable = false;
    int(WINAPI* Init)(int, DWORD, DWORD, HWND, const GUID*) = nullptr;
    int(WINAPI* Free)() = nullptr;
    int(WINAPI* SetConfig)(DWORD, DWORD) = nullptr;
    DWORD(WINAPI* GetConfig)(DWORD) = nullptr;
    DWORD(WINAPI* GetVersion)() = nullptr;
    DWORD(WINAPI* StreamCreateFile)(int, const void*, uint64_t, uint64_t, DWORD) = nullptr;
    int(WINAPI* StreamFree)(DWORD) = nullptr;
    int(WINAPI* ChannelPlay)(DWORD, int) = nullptr;
    int(WINAPI* ChannelStop)(DWORD) = nullptr;
    int(WINAPI* ErrorGetCode)() = nullptr;
    DWORD(WINAPI* ChannelIsActive)(DWORD) = nullptr;
    DWORD(WINAPI* ChannelFlags)(DWORD, DWORD, DWORD) = nullptr;
    DWORD(WINAPI* PluginLoad)(const char*, DWORD) = nullptr;
    uint64_t(WINAPI* ChannelGetPosition)(DWORD, DWORD) = nullptr;
    double(WINAPI* ChannelBytes2Seconds)(DWORD, uint64_t) = nullptr;
    uint64_t(WINAPI* ChannelGetLength)(DWORD, DWORD) = nullptr;

    // -1 stands in when the library doesn't export the error function.
    int ErrorCode() const { return ErrorGetCode ? ErrorGetCode() : -1; }
};

// Owns its backend and deletes it in Release, hence no copying: two copies would free the same
// object twice.
class MusicTrack {
public:
    MusicTrack() = default;
    ~MusicTrack() { Release(); }
    MusicTrack(const MusicTrack&) = delete;
    MusicTrack& operator=(const MusicTrack&) = delete;

    void Play(bool loop);
    void Stop();
    bool IsPlaying();
    void SetVolume(int percent);
    int GetVolume() const { return m_nVolume; }
    void SetVolumeRange(int minimum, int maximum);
    void ToggleMute();
    float GetPosition();
    float GetDuration();
    void Release();

    // AddTrack fills just one of the four backend fields. The methods test them in this order and
    // use the first that is set.
    SoundObject* m_pSound = nullptr;
    DirectShowObject* m_pDirectShow = nullptr;
    COggStream* m_pOggStream = nullptr;
    DWORD m_hBassStream = 0;
    // On the scale of BASS, 0 to 10000, unlike the percentages below; restored on unmuting.
    int m_nSavedBassVolume = 0;
    bool m_bMuted = false;
    int m_nVolumeMin = 0;
    int m_nVolumeMax = 100;
    // The volume after mapping into the range, not the number passed to SetVolume.
    int m_nVolume = 100;
    // Points into the player that made the track and isn't owned.
    const BassLibrary* m_pBass = nullptr;
};

class MusicCommandQueue {
public:
    void Push(int command, int urgent = 0);
    int Pop();
    bool Empty() const { return m_Commands.empty(); }
    bool HeadIsUrgent() const { return m_bHeadUrgent; }
    const std::vector<std::pair<int, int>>& Commands() const { return m_Commands; }

private:
    // Pairs of command and urgency, where 1 means urgent; the front is taken first.
    std::vector<std::pair<int, int>> m_Commands;
    // True exactly when the front entry is urgent, and false for an empty queue.
    bool m_bHeadUrgent = false;
};

class CMusicPlayer {
public:
    // Serves both as queue entries and as values of m_nState. The two waits and the two fades last
    // over several updates; the others finish as soon as they are taken.
    enum Command {
        CmdStop = 0,
        CmdPlayOnce = 1,
        CmdPlayLooped = 2,
        CmdVolumeMin = 4,
        CmdVolumeMax = 5,
        CmdFadeOut = 6,
        CmdFadeIn = 7,
        CmdNext = 8,
        CmdWaitEnd = 9,
        CmdWaitFadeOutPoint = 10,
        // As a state it means ready for the next command; as an urgent entry it brings the player
        // back to that state.
        CmdMark = 11,
    };

    CMusicPlayer();
    ~CMusicPlayer();
    CMusicPlayer(const CMusicPlayer&) = delete;
    CMusicPlayer& operator=(const CMusicPlayer&) = delete;

    bool AddTrack(MusicTrackDesc desc);
    bool AddPlaylist(const std::string& path, int volumeMin, int volumeMax);
    void Play(bool loop, bool fades);
    void Stop(bool fade);
    void StopNow();
    void Next(bool loop, bool fades);
    void Update();
    void SetMaxVolume(int percent);
    void SetFadeInTime(float seconds) { m_fFadeInTime = seconds; }
    void SetFadeOutTime(float seconds) { m_fFadeOutTime = seconds; }
    void ToggleMute();

    int GetState() const { return m_nState; }
    int GetCurrentTrack() const { return m_nCurrentTrack; }
    int GetActiveTrack() const { return m_nActiveTrack; }
    MusicTrack* GetTrack(int i) { return i >= 0 && i < static_cast<int>(m_Tracks.size()) ? m_Tracks[i] : nullptr; }
    MusicTrack* GetActive() { return GetTrack(m_nActiveTrack); }
    size_t GetTrackCount() const { return m_Tracks.size(); }
    bool IsBassUsable() const { return m_Bass.usable; }

    MusicCommandQueue m_Queue;
    // Raw pointers owned by the player; the destructor releases and deletes them.
    std::vector<MusicTrack*> m_Tracks;
    int m_nVolumeMax = 100;
    int m_nVolumeMin = 0;

private:
    void LoadBass();
    void Take(int command);

    BassLibrary m_Bass;
    // Starts as CmdStop, which holds back ordinary commands until the first urgent CmdMark
    // arrives.
    int m_nState = 0;
    // The track to be played next or now; -1 until the first Play or Next with a non-empty list.
    int m_nCurrentTrack = -1;
    // The track that was last started, or -1 after CmdStop; it can differ from the current one
    // while tracks change.
    int m_nActiveTrack = -1;
    bool m_bLoop = false;
    bool m_bFades = false;
    CAdjustableLocalTimer m_FadeInTimer;
    CAdjustableLocalTimer m_FadeOutTimer;
    // Both fade times are in seconds.
    float m_fFadeInTime = 1.0f;
    float m_fFadeOutTime = 2.0f;
};
