// Music tracks, their backends, the outside music library and the player.
#include "Sound/MusicPlayer.h"

#include "Utils/Log.h"
#include "Utils/SysUtils.h"

namespace {

// Plays a list of music tracks by turning each request into a short program of commands. AddTrack
// finds a backend that can open the source, and MusicTrack passes its calls on to whichever one
// was set. Play, Stop and Next push commands behind an urgent mark that cancels what was pending;
// Update takes them off the queue and Take carries them out. Instant commands follow one another
// within a single Update, while waits and fades hold m_nState until a later Update finds them
// done. Update therefore has to be called regularly for fades and track changes to progress.
constexpr DWORD kBassConfigStreamVolume = 5;  // BASS_CONFIG_GVOL_STREAM
constexpr DWORD kBassSampleLoop = 4;          // BASS_SAMPLE_LOOP
constexpr DWORD kBassActivePlaying = 1;       // BASS_ACTIVE_PLAYING
constexpr DWORD kBassPosByte = 0;             // BASS_POS_BYTE

float BassSeconds(const BassLibrary& bass, DWORD handle, uint64_t bytes)
{
    // All bits set is how BASS reports an error in a position or length.
    if (bytes == ~0ull)
        return 0;
    const double seconds = bass.ChannelBytes2Seconds(handle, bytes);
    // The conversion reports failure as a negative number, which becomes 0 here.
    return seconds > 0 ? static_cast<float>(seconds) : 0.0f;
}

}  // namespace

// ---- MusicTrack -------------------------------------------------------------

void MusicTrack::Play(bool loop)
{
    if (m_pSound) {
        m_pSound->PlayBuffer(loop);
    } else if (m_pDirectShow) {
        if (m_pDirectShow->HasMediaControl())
            m_pDirectShow->Play(loop);
    } else if (m_pOggStream) {
        m_pOggStream->Play(loop);
    } else if (m_hBassStream && m_pBass) {
        // The last argument is the mask, so only the loop bit changes; passing 0 clears a loop
        // left by an earlier Play.
        m_pBass->ChannelFlags(m_hBassStream, loop ? kBassSampleLoop : 0, kBassSampleLoop);
        // TRUE restarts the stream from its beginning instead of resuming.
        m_pBass->ChannelPlay(m_hBassStream, TRUE);
    }
}

void MusicTrack::Stop()
{
    if (m_pSound)
        m_pSound->Stop();
    else if (m_pDirectShow)
        m_pDirectShow->Stop();
    else if (m_pOggStream)
        m_pOggStream->Stop();
    else if (m_hBassStream && m_pBass)
        m_pBass->ChannelStop(m_hBassStream);
}

bool MusicTrack::IsPlaying()
{
    if (m_pSound)
        return m_pSound->IsPlaying();
    if (m_pDirectShow)
        return m_pDirectShow->IsPlaying();
    if (m_pOggStream)
        return m_pOggStream->IsPlaying();
    if (m_hBassStream && m_pBass)
        return m_pBass->ChannelIsActive(m_hBassStream) == kBassActivePlaying;
    return false;
}

void MusicTrack::SetVolumeRange(int minimum, int maximum)
{
    m_nVolumeMin = minimum;
    m_nVolumeMax = maximum;
}

void MusicTrack::SetVolume(int percent)
{
    // Maps 0..100 into the track's own range: with 20..70, a percent of 50 gives 50 * 0.5 + 20 =
    // 45, and 0 gives 20. The mapped value is what m_nVolume keeps.
    if (m_nVolumeMin != 0 || m_nVolumeMax != 100)
        percent = static_cast<int>((m_nVolumeMax - m_nVolumeMin) * (percent * 0.01) + m_nVolumeMin);
    m_nVolume = percent;
    if (m_pSound) {
        m_pSound->SetVolume(percent);
    } else if (m_pDirectShow) {
        m_pDirectShow->SetVolume(percent);
    } else if (m_pOggStream) {
        m_pOggStream->SetVolume(percent);
    } else if (m_hBassStream && m_pBass) {
        // BASS counts this volume from 0 to 10000, so 45 becomes 4500. While muted it goes to the
        // saved value, so that a fade running on doesn't break the silence.
        if (m_bMuted)
            m_nSavedBassVolume = percent * 100;
        else
            m_pBass->SetConfig(kBassConfigStreamVolume, static_cast<DWORD>(percent * 100));
    }
}

void MusicTrack::ToggleMute()
{
    if (m_pSound) {
        m_pSound->ToggleMute();
    } else if (m_pDirectShow) {
        m_pDirectShow->ToggleMute();
    } else if (m_pOggStream) {
        m_pOggStream->ToggleMute();
    } else if (m_hBassStream && m_pBass) {
        if (m_bMuted) {
            m_pBass->SetConfig(kBassConfigStreamVolume, static_cast<DWORD>(m_nSavedBassVolume));
            m_bMuted = false;
        } else {
            // The level has to be read before it is set to 0, as unmuting restores this number.
            m_nSavedBassVolume = static_cast<int>(m_pBass->GetConfig(kBassConfigStreamVolume));
            m_pBass->SetConfig(kBassConfigStreamVolume, 0);
            m_bMuted = true;
        }
    }
}

float MusicTrack::GetPosition()
{
    // A static sound reports no position, so a wait for its fade-out point normally ends when it
    // stops playing. If it is shorter than the fade-out time, the wait ends at once: for 1.5 s and
    // a fade of 2 s, 0 > -0.5 holds.
    if (m_pSound)
        return 0;
    if (m_pDirectShow)
        return m_pDirectShow->GetPosition();
    if (m_pOggStream)
        return m_pOggStream->GetPosition();
    if (m_hBassStream && m_pBass)
        return BassSeconds(*m_pBass, m_hBassStream, m_pBass->ChannelGetPosition(m_hBassStream, kBassPosByte));
    return 0;
}

float MusicTrack::GetDuration()
{
    if (m_pSound)
        return m_pSound->GetDuration();
    if (m_pDirectShow)
        return m_pDirectShow->GetDuration();
    if (m_pOggStream)
        return m_pOggStream->GetDuration();
    if (m_hBassStream && m_pBass)
        return BassSeconds(*m_pBass, m_hBassStream, m_pBass->ChannelGetLength(m_hBassStream, kBassPosByte));
    return 0;
}

// Safe to repeat, since each backend field is cleared after it is freed: the player's destructor
// calls it and then deletes the track, whose destructor calls it again.
void MusicTrack::Release()
{
    Stop();
    delete m_pSound;
    m_pSound = nullptr;
    delete m_pDirectShow;
    m_pDirectShow = nullptr;
    delete m_pOggStream;
    m_pOggStream = nullptr;
    if (m_hBassStream && m_pBass)
        m_pBass->StreamFree(m_hBassStream);
    m_hBassStream = 0;
}

// ---- MusicCommandQueue ------------------------------------------------------

void MusicCommandQueue::Push(int command, int urgent)
{
    // An urgent command throws away the ordinary ones at the front, up to the first urgent entry,
    // and then joins the end. A queue of 5, 10 that receives an urgent 11 is left with just 11,
    // while urgent entries already waiting keep their place and what follows them.
    if (urgent == 1) {
        size_t drop = 0;
        while (drop < m_Commands.size() && m_Commands[drop].second == 0)
            ++drop;
        m_Commands.erase(m_Commands.begin(), m_Commands.begin() + static_cast<std::ptrdiff_t>(drop));
        m_bHeadUrgent = true;
    }
    m_Commands.emplace_back(command, urgent);
}

int MusicCommandQueue::Pop()
{
    // 0 is also the value of CmdStop, so a caller has to test Empty first, as Update does.
    if (m_Commands.empty())
        return 0;
    const int command = m_Commands.front().first;
    m_Commands.erase(m_Commands.begin());
    // The flag describes the new head, so it is worked out again after each removal.
    m_bHeadUrgent = !m_Commands.empty() && m_Commands.front().second == 1;
    return command;
}

// ---- CMusicPlayer -----------------------------------------------------------

CMusicPlayer::CMusicPlayer() : m_FadeInTimer(GetGlobalTimer()), m_FadeOutTimer(GetGlobalTimer())
{
    m_FadeInTimer.SetSpeed(1);
    m_FadeOutTimer.SetSpeed(1);
    LoadBass();
}

CMusicPlayer::~CMusicPlayer()
{
    // Acts only in the two waiting states; the mark and the stop then both run before this call
    // returns.
    Stop(false);
    // Tracks go before the library, because releasing a BASS stream calls through its entry
    // points.
    for (MusicTrack* track : m_Tracks) {
        track->Release();
        delete track;
    }
    m_Tracks.clear();
    // BASS_Free is called only if BASS_Init succeeded; a module that was loaded but not usable is
    // just unloaded.
    if (m_Bass.usable) {
        m_Bass.Free();
        FreeLibrary(m_Bass.module);
    } else if (m_Bass.module) {
        FreeLibrary(m_Bass.module);
    }
}

// The library counts as usable once the required entry points are found and Init succeeds. On any
// earlier return usable stays false and AddTrack goes straight to the other backends. A module
// that was loaded stays so until the destructor.
void CMusicPlayer::LoadBass()
{
    m_Bass.module = LoadLibraryA("bass.dll");
    if (!m_Bass.module) {
        LogPrint(&g_MainLog, "Loading bass library FAILED!\n");
        return;
    }
    // The cast takes its target type from the field itself, so each pointer gets the signature
    // declared in BassLibrary. A missing export leaves null.
    auto find = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
            reinterpret_cast<void*>(GetProcAddress(m_Bass.module, name)));
    };
    find(m_Bass.Init, "BASS_Init");
    find(m_Bass.Free, "BASS_Free");
    find(m_Bass.SetConfig, "BASS_SetConfig");
    find(m_Bass.GetConfig, "BASS_GetConfig");
    find(m_Bass.GetVersion, "BASS_GetVersion");
    find(m_Bass.StreamCreateFile, "BASS_StreamCreateFile");
    find(m_Bass.StreamFree, "BASS_StreamFree");
    find(m_Bass.ChannelPlay, "BASS_ChannelPlay");
    find(m_Bass.ChannelStop, "BASS_ChannelStop");
    find(m_Bass.ErrorGetCode, "BASS_ErrorGetCode");
    find(m_Bass.ChannelIsActive, "BASS_ChannelIsActive");
    find(m_Bass.ChannelFlags, "BASS_ChannelFlags");
    find(m_Bass.PluginLoad, "BASS_PluginLoad");
    find(m_Bass.ChannelGetPosition, "BASS_ChannelGetPosition");
    find(m_Bass.ChannelBytes2Seconds, "BASS_ChannelBytes2Seconds");
    find(m_Bass.ChannelGetLength, "BASS_ChannelGetLength");
    // ErrorGetCode and PluginLoad are left out of the test: ErrorCode copes without the first, and
    // the second is checked separately below.
    const bool complete = m_Bass.Init && m_Bass.Free && m_Bass.SetConfig && m_Bass.GetConfig && m_Bass.GetVersion &&
                          m_Bass.StreamCreateFile && m_Bass.StreamFree && m_Bass.ChannelPlay && m_Bass.ChannelStop &&
                          m_Bass.ChannelIsActive && m_Bass.ChannelFlags && m_Bass.ChannelGetPosition &&
                          m_Bass.ChannelBytes2Seconds && m_Bass.ChannelGetLength;
    if (!complete) {
        if (m_Bass.GetVersion)
            LogPrint(&g_MainLog, "Can't use bass library %x\n", m_Bass.GetVersion());
        return;
    }
    LogPrint(&g_MainLog, "Using bass library %x\n", m_Bass.GetVersion());
    // Device -1 selects the default output.
    if (!m_Bass.Init(-1, 44100, 0, nullptr, nullptr)) {
        LogPrint(&g_MainLog, "Bass init FAILED with error: %d!\n", m_Bass.ErrorCode());
        return;
    }
    // Set ahead of the plugins, since a missing one costs some formats but not the library.
    m_Bass.usable = true;
    if (!m_Bass.PluginLoad) {
        LogPrint(&g_MainLog, "Bass: no BASS_PluginLoad function found!\n");
        return;
    }
    for (const char* plugin : {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"})
        if (!m_Bass.PluginLoad(plugin, 0))
            LogPrint(&g_MainLog, "Bass: FAILED to load %s with error: %d!\n", plugin, m_Bass.ErrorCode());
}

// Tries BASS first, for any type, and falls back on the backend named by desc.type. A track enters
// the list only with a working backend; otherwise it is deleted and false returned.
bool CMusicPlayer::AddTrack(MusicTrackDesc desc)
{
    auto* track = new MusicTrack;
    track->m_pBass = &m_Bass;
    bool made = false;
    if (m_Bass.usable) {
        // A nonzero id takes precedence over the name; with id 0 the name is looked up as a
        // resource and, failing that, opened as a file.
        HRSRC resource = desc.resourceId != 0
                             ? FindResourceA(nullptr, MAKEINTRESOURCE(desc.resourceId & 0xFFFF), RT_RCDATA)
                             : FindResourceA(nullptr, desc.name.c_str(), RT_RCDATA);
        if (resource) {
            HGLOBAL loaded = LoadResource(nullptr, resource);
            const DWORD size = SizeofResource(nullptr, resource);
            const void* data = LockResource(loaded);
            if (!data) {
                LogPrint(&g_MainLog, "  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
                delete track;
                return false;
            }
            // BASS plays straight from this memory, which must outlive the stream. Resource data
            // stays mapped with its module, and FreeResource doesn't unmap it.
            track->m_hBassStream = m_Bass.StreamCreateFile(TRUE, data, 0, size, 0);
            FreeResource(loaded);
        }
        if (!track->m_hBassStream)
            track->m_hBassStream = m_Bass.StreamCreateFile(FALSE, desc.name.c_str(), 0, 0, 0);
        made = track->m_hBassStream != 0;
        if (!made)
            LogPrint(&g_MainLog, "BASS_StreamCreateFile FAILED with error: %d!\n", m_Bass.ErrorCode());
    }
    if (!made) {
        if (desc.type == 2) {
            auto* graph = new DirectShowObject;
            if (graph->CreateGraph() && graph->RenderFile(desc.name.c_str())) {
                track->m_pDirectShow = graph;
                made = true;
            } else {
                delete graph;
            }
        } else if (desc.type == 1) {
            auto* stream = new COggStream;
            if (stream->Init() && stream->Open(desc.resourceId, desc.name.c_str())) {
                track->m_pOggStream = stream;
                made = true;
            } else {
                delete stream;
            }
        } else {
            // Takes type 0 and any other value that is neither 1 nor 2.
            auto* sound = new SoundObject;
            if (SUCCEEDED(sound->Create(desc.resourceId, desc.name.c_str(), desc.type, false, false))) {
                track->m_pSound = sound;
                made = true;
            } else {
                delete sound;
            }
        }
    }
    if (!made) {
        delete track;
        return false;
    }
    track->SetVolumeRange(desc.volumeMin, desc.volumeMax);
    // The range must be set first, because 0 is mapped through it: a track with 20..70 starts at
    // 20.
    track->SetVolume(0);
    m_Tracks.push_back(track);
    return true;
}

bool CMusicPlayer::AddPlaylist(const std::string& path, int volumeMin, int volumeMax)
{
    if (!FileExists(path.c_str()))
        return false;
    TextLines lines;
    lines.LoadPlaylist(path);
    for (size_t i = 0; i < lines.Count(); ++i) {
        const std::string line = lines.GetLine(i);
        // The comparison is case-sensitive, so a name ending in "OGG" gets type 2. The type
        // matters only if BASS didn't open the file.
        const bool ogg = line.size() >= 3 && line.compare(line.size() - 3, 3, "ogg") == 0;
        MusicTrackDesc desc;
        desc.name = line;
        desc.resourceId = 0;
        desc.type = ogg ? 1 : 2;
        desc.volumeMin = volumeMin;
        desc.volumeMax = volumeMax;
        // The result is ignored: an entry that can't be opened is left out and the rest still
        // load, so true means that the playlist file exists.
        AddTrack(desc);
    }
    return true;
}

void CMusicPlayer::Play(bool loop, bool fades)
{
    if (m_Tracks.empty()) {
        Update();
        return;
    }
    if (m_nCurrentTrack == -1)
        m_nCurrentTrack = 0;
    m_bLoop = loop;
    m_bFades = fades;
    // Clears the old program and, being urgent, ends any wait or fade in progress.
    m_Queue.Push(CmdMark, 1);
    if (fades && loop) {
        for (int c : {CmdVolumeMin, CmdPlayLooped, CmdFadeIn, CmdVolumeMax, CmdWaitFadeOutPoint})
            m_Queue.Push(c);
    } else if (fades) {
        // The closing CmdNext finds the queue empty and calls Play again for the following track,
        // which keeps a list running without further calls.
        for (int c : {CmdVolumeMin, CmdPlayOnce, CmdFadeIn, CmdVolumeMax, CmdWaitFadeOutPoint, CmdFadeOut, CmdVolumeMin,
                      CmdStop, CmdNext})
            m_Queue.Push(c);
    } else if (loop) {
        for (int c : {CmdVolumeMin, CmdPlayLooped, CmdVolumeMax})
            m_Queue.Push(c);
    } else {
        // The Update below runs this program as far as CmdWaitEnd and rests there until the track
        // has ended.
        for (int c : {CmdVolumeMin, CmdPlayOnce, CmdVolumeMax, CmdWaitEnd, CmdStop, CmdNext})
            m_Queue.Push(c);
    }
    Update();
}

void CMusicPlayer::Stop(bool fade)
{
    // Any other state, a running fade included, makes this call do nothing.
    if (m_nState != CmdWaitEnd && m_nState != CmdWaitFadeOutPoint)
        return;
    m_Queue.Push(CmdMark, 1);
    if (fade) {
        m_Queue.Push(CmdFadeOut);
        m_Queue.Push(CmdVolumeMin);
    }
    m_Queue.Push(CmdStop);
    Update();
}

void CMusicPlayer::StopNow()
{
    if (m_nState == CmdWaitEnd || m_nState == CmdWaitFadeOutPoint) {
        m_Queue.Push(CmdMark, 1);
        m_Queue.Push(CmdStop);
        Update();
    }
    m_FadeInTimer.SetTime(0);
}

void CMusicPlayer::Next(bool loop, bool fades)
{
    if (m_Tracks.empty())
        return;
    if (m_nCurrentTrack == -1)
        m_nCurrentTrack = 0;
    // Kept for the Play that Take issues when it reaches CmdNext.
    m_bLoop = loop;
    m_bFades = fades;
    m_Queue.Push(CmdMark, 1);
    if (MusicTrack* current = GetTrack(m_nCurrentTrack); current && current->IsPlaying())
        Stop(fades);
    // Queued behind whatever Stop left, so with fades the change waits until the old track has
    // faded out and stopped.
    m_Queue.Push(CmdNext);
    Update();
}

void CMusicPlayer::Take(int command)
{
    // Waits and fades keep this state and are finished by Update; the instant commands set CmdMark
    // again to let the next one run.
    m_nState = command;
    MusicTrack* active = GetActive();
    switch (command) {
    case CmdStop:
        if (active)
            active->Stop();
        m_nActiveTrack = -1;
        m_nState = CmdMark;
        break;
    case CmdPlayOnce:
    case CmdPlayLooped:
        m_nActiveTrack = m_nCurrentTrack;
        // Looked up afresh, because active was fetched before the index changed.
        if (MusicTrack* track = GetActive())
            track->Play(command == CmdPlayLooped);
        m_nState = CmdMark;
        break;
    case CmdVolumeMin:
        if (active)
            active->SetVolume(m_nVolumeMin);
        m_nState = CmdMark;
        break;
    case CmdVolumeMax:
        if (active)
            active->SetVolume(m_nVolumeMax);
        m_nState = CmdMark;
        break;
    case CmdFadeOut:
        m_FadeOutTimer.SetTime(0);
        break;
    case CmdFadeIn:
        m_FadeInTimer.SetTime(0);
        break;
    case CmdNext:
        // Wraps from the last track to the first: with three tracks, 2 becomes 0. The list can't
        // be empty here, as Update returns while the index is -1 and an empty list leaves it so.
        m_nCurrentTrack = (m_nCurrentTrack + 1) % static_cast<int>(m_Tracks.size());
        // Play runs a nested Update that leaves its own m_nState, so this branch must not
        // overwrite it with CmdMark.
        if (m_Queue.Empty())
            Play(m_bLoop, m_bFades);
        else
            m_nState = CmdMark;
        break;
    case CmdWaitEnd:
    case CmdWaitFadeOutPoint:
        break;
    default:
        m_nState = CmdMark;
        break;
    }
}

void CMusicPlayer::Update()
{
    if (m_nCurrentTrack == -1)
        return;
    for (;;) {
        // Urgent commands are taken whatever m_nState is; ordinary ones wait for CmdMark.
        if (m_Queue.HeadIsUrgent() && !m_Queue.Empty()) {
            Take(m_Queue.Pop());
            continue;
        }
        if (m_nState != CmdMark) {
            if (m_nState == CmdWaitEnd) {
                MusicTrack* active = GetActive();
                if (!active || !active->IsPlaying())
                    m_nState = CmdMark;
            }
            break;
        }
        if (m_Queue.Empty())
            break;
        Take(m_Queue.Pop());
    }
    MusicTrack* active = GetActive();
    if (m_nState == CmdWaitFadeOutPoint) {
        // With a track of 180 s and a fade of 2 s, the wait ends past 178 s. A track that stops
        // early ends it too.
        if (!active || !active->IsPlaying() || active->GetPosition() > active->GetDuration() - m_fFadeOutTime)
            m_nState = CmdMark;
    } else if (m_nState == CmdFadeIn && active) {
        const double t = m_FadeInTimer.GetTime();
        // A fade time of 0 goes to the other branch, so there is no division by zero.
        if (t < m_fFadeInTime) {
            const double e = t / m_fFadeInTime;
            // Linear in time: 0.25 s into a 1 s fade from 0 to 100 gives 25. The last step may
            // fall short of the maximum, which the CmdVolumeMax that follows then sets.
            active->SetVolume(static_cast<int>((1 - e) * m_nVolumeMin + m_nVolumeMax * e));
        } else {
            m_nState = CmdMark;
        }
    } else if (m_nState == CmdFadeOut && active) {
        const double t = m_FadeOutTimer.GetTime();
        if (t < m_fFadeOutTime) {
            // Runs from 1 down to 0, so 0.5 s into a 2 s fade gives 0.75 and a volume of 75 for
            // 0..100.
            const double e = 1 - t / m_fFadeOutTime;
            active->SetVolume(static_cast<int>(m_nVolumeMin * (1 - e) + m_nVolumeMax * e));
        } else {
            m_nState = CmdMark;
        }
    }
}

void CMusicPlayer::SetMaxVolume(int percent)
{
    // Later fades and CmdVolumeMax use the new value; the active track gets it at once.
    m_nVolumeMax = percent;
    if (MusicTrack* active = GetActive())
        active->SetVolume(percent);
}

void CMusicPlayer::ToggleMute()
{
    for (MusicTrack* track : m_Tracks)
        track->ToggleMute();
}
