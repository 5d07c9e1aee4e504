// The application's sounds on the loopback sound device (never the
// machine's): the set-up of DirectSound and the music player from the
// settings, loading into the owned list with the first sound primed
// unheard, the user's volume, the listener following the current camera,
// the metre markers, the wallpaper menu's switches, the hot key and the
// monitor-power volumes, and the release at exit.
#include "ScreensaverFixture.h"

#include "Scene/Camera.h"
#include "Sound/DirectSoundSetup.h"
#include "Sound/MusicPlayer.h"
#include "Sound/OggStream.h"
#include "Sound/SoundObject.h"
#include "Utils/SysUtils.h"

#include <dsound_test.h>

#include <algorithm>
#include <cmath>

namespace {

// Fixture sounds are named by their full path under the sound directory, so LoadSound reads them
// as files, whereas a bare name such as birds01.ogg is found as a resource.
std::string SoundFixture(const char* name)
{
    return std::string(TARN_SOUND_DIR) + "/fixtures/" + name;
}

// Counts matches that do not overlap, because each search resumes behind the last match. The text
// sought must not be empty: a match of length zero would leave the position where it is and the
// loop would not end.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The loudest sample; the device's dither alone reaches 1.
int Peak(const std::vector<int16_t>& samples)
{
    int peak = 0;
    // Each sample is widened to int before its sign is dropped, so -32768 gives 32768, which an
    // int16_t could not hold.
    for (int16_t s : samples)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

// Reads the mute state from the track's stream. A null track or one without a stream gives false,
// so a caller that expects "not muted" should first make sure that the track exists.
bool Muted(MusicTrack* track)
{
    return track && track->m_pOggStream && track->m_pOggStream->GetStream()->IsMuted();
}

}  // namespace

class SoundAppTest : public ScreensaverTest {
protected:
    // The loopback mode is chosen before the base fixture sets up the application, so it is
    // already in force for whatever that set-up does with sound.
    void SetUp() override
    {
        dsound_test::SetDeviceMode(dsound_test::DeviceMode::Loopback);
        ScreensaverTest::SetUp();
    }
    void TearDown() override
    {
        dsound_test::Reset();
        ScreensaverTest::TearDown();
    }
    // Gives each row of a table a fresh fixture within one test. The calls stay paired, since the
    // framework's own SetUp precedes the first Restart and its TearDown follows the last.
    // Settings, scene and sound pointers from before the call must not be used after it, so the
    // tests fill them in again for each row.
    void Restart()
    {
        TearDown();
        SetUp();
    }
    // Writes the switches straight into the application's settings. Call it before InitSound,
    // which decides from these values what to start and may set a switch to 1 itself when there is
    // no device.
    void Settings(int disableSound, int disableMusic, int volume = 100)
    {
        app->m_Settings.Get("DisableSound") = Node::Value(disableSound);
        app->m_Settings.Get("DisableMusic") = Node::Value(disableMusic);
        app->m_Settings.Get("SoundsVolumePercentage") = Node::Value(volume);
    }
    // A scene whose current camera stands at (1, 2, 3) and looks along +Y.
    Camera* SceneWithCamera()
    {
        // The scene goes to the application and the camera to the scene; the tests keep plain
        // pointers and delete neither.
        app->m_pMainScene = new Scene(app->m_pd3dDevice);
        auto* camera = new Camera("Camera01");
        app->m_pMainScene->AddObject(camera);
        camera->SetPosition(D3DXVECTOR3(1, 2, 3));
        D3DXMATRIXA16 identity;
        D3DXMatrixIdentity(&identity);
        // No frame has run yet, so the world matrix is brought up to date by hand. With the
        // identity as the parent's matrix the world position equals the local one, (1, 2, 3).
        camera->UpdateWorldMatrix(&identity);
        // The target minus the camera's position is (1, 12, 3) - (1, 2, 3) = (0, 10, 0), which is
        // the direction +Y.
        const float target[3] = {1, 12, 3};
        camera->SetTargetPoint(target);
        app->m_pMainScene->SetCurrentCamera(camera);
        return camera;
    }
    // A scene marker at a position of its parent (the scene's root when
    // none is given).
    void AddMarker(const char* name, const D3DXVECTOR3& at, Object* parent = nullptr)
    {
        // A scene is made only when the test has none, so several markers of one row land in the
        // same scene.
        if (!app->m_pMainScene)
            app->m_pMainScene = new Scene(app->m_pd3dDevice);
        auto* marker = new Object(name);
        app->m_pMainScene->AddObject(marker);
        // The position is local. Under a parent it is therefore subject to the parent's matrix,
        // which the row with the halving node relies on.
        marker->SetLocalPosition(at.x, at.y, at.z);
        if (parent)
            parent->AddChild(marker);
    }
    // The player's music piece, streamed, started.
    MusicTrack* PlayingTrack()
    {
        // Needs a player, so InitSound must have run with music available. It returns track 0,
        // which is the new piece only as long as the test has added no other before it.
        MusicTrackDesc desc;
        desc.name = "Music01.ogg";
        desc.type = 1;
        // An EXPECT rather than an ASSERT, because the fatal form returns without a value and
        // cannot be used in a function that returns a pointer. The callers check the track
        // themselves.
        EXPECT_TRUE(app->m_pMusicPlayer->AddTrack(desc));
        app->m_pMusicPlayer->Play(true, false);
        return app->m_pMusicPlayer->GetTrack(0);
    }
};

// Runs InitSound once for each combination of switches and device and compares the ready flags,
// the DirectSound object and the settings left behind. A missing device is not an error for the
// caller: the result is still S_OK, and the failure shows in both Disable settings, which become
// 1.
TEST_F(SoundAppTest, SetUpFollowsTheSwitchesAndTheDevice)
{
    struct Case {
        const char* what;
        dsound_test::DeviceMode device;
        int disableSound, disableMusic;
        bool soundReady, musicReady, directSound;
        int disableSoundAfter, disableMusicAfter;
        size_t warnings;
    };
    const Case cases[] = {
        {"both on", dsound_test::DeviceMode::Loopback, 0, 0, true, true, true, 0, 0, 0},
        {"sound off: music starts DirectSound", dsound_test::DeviceMode::Loopback, 1, 0, false, true, true, 1, 0, 0},
        {"music off", dsound_test::DeviceMode::Loopback, 0, 1, true, false, true, 0, 1, 0},
        {"both off", dsound_test::DeviceMode::Loopback, 1, 1, false, false, false, 1, 1, 0},
        {"no device: said once, not again for the music", dsound_test::DeviceMode::None, 0, 0, false, false, false, 1, 1, 1},
        {"no device, sound off", dsound_test::DeviceMode::None, 1, 0, false, false, false, 1, 1, 1},
    };
    for (const Case& c : cases) {
        Restart();
        // Restart has just put the loopback device back through SetUp, so the row's own device
        // must be chosen after it and before InitSound.
        dsound_test::SetDeviceMode(c.device);
        Settings(c.disableSound, c.disableMusic);
        const size_t mark = LogMark();
        EXPECT_EQ(app->InitSound(), S_OK) << c.what;
        EXPECT_EQ(app->m_bSoundReady, c.soundReady) << c.what;
        EXPECT_EQ(app->m_bMusicReady, c.musicReady) << c.what;
        EXPECT_EQ(g_pDS != nullptr, c.directSound) << c.what;
        EXPECT_NE(app->m_pMusicPlayer, nullptr) << c.what << ": the player exists even when music is off";
        EXPECT_EQ(app->m_Settings.Get("DisableSound").GetInt(), c.disableSoundAfter) << c.what;
        EXPECT_EQ(app->m_Settings.Get("DisableMusic").GetInt(), c.disableMusicAfter) << c.what;
        // With no device and both switches on, the sound's failed attempt also turns the music
        // off, so the warning comes once. With the sound off the music makes the only attempt, and
        // the count is again 1.
        EXPECT_EQ(Count(LogSince(mark), "Warning: DirectSound init failed!\n"), c.warnings) << c.what;

        // Set-up runs once.
        CMusicPlayer* player = app->m_pMusicPlayer;
        // A second call that built another player would lose the first one, so the pointer must be
        // the same as before.
        app->InitSound();
        EXPECT_EQ(app->m_pMusicPlayer, player) << c.what;
    }
}

// LoadSound returns an object and appends it to m_Sounds whether or not the data could be loaded.
// Callers tell the two apart by m_pDSBuffer, which is null for missing.ogg.
TEST_F(SoundAppTest, LoadedSoundsJoinTheListAlsoWhenTheyFail)
{
    struct Case {
        std::string name;
        bool is3D;
        bool buffer;
    };
    const Case cases[] = {
        {"birds01.ogg", false, true},                   // a resource, Ogg Vorbis
        {SoundFixture("tone16_mono.wav"), true, true},  // a file, read as wave
        {"missing.ogg", false, false},
    };
    // A volume of 80 differs from the 100 that Settings uses by default, so the check at the end
    // of the loop shows that the user's value was applied.
    Settings(0, 0, 80);
    app->InitSound();
    for (const Case& c : cases) {
        const size_t mark = LogMark();
        const size_t before = app->m_Sounds.size();
        SoundObject* sound = app->LoadSound(c.name, c.is3D, false);
        ASSERT_NE(sound, nullptr) << c.name;
        EXPECT_EQ(app->m_Sounds.size(), before + 1) << c.name;
        EXPECT_EQ(app->m_Sounds.back(), sound) << c.name;
        EXPECT_EQ(sound->m_pDSBuffer != nullptr, c.buffer) << c.name;
        // A sound without a buffer is not 3D whatever was asked for, hence both conditions.
        EXPECT_EQ(sound->Is3D(), c.buffer && c.is3D) << c.name;
        const std::string log = LogSince(mark);
        EXPECT_NE(log.find("Loading sound " + c.name + "\n"), std::string::npos) << c.name;
        // Both sides are truth values: an error must be logged for the missing sound and must not
        // be logged for the two that load.
        EXPECT_EQ(log.find("Error in ") != std::string::npos, !c.buffer) << c.name;
        if (c.buffer) {
            EXPECT_EQ(sound->GetVolume(), 80) << c.name << ": the user's volume";
        }
    }
}

// With both switches at 1 InitSound creates no DirectSound object. Loading then still yields a
// listed object, but without a buffer, and stays silent in the log, unlike a sound that is missing
// while DirectSound runs.
TEST_F(SoundAppTest, WithoutDirectSoundSoundsHaveNoBufferAndNothingIsLogged)
{
    Settings(1, 1);
    app->InitSound();
    // The mark is taken after InitSound so that only what LoadSound writes is compared with the
    // empty text.
    const size_t mark = LogMark();
    SoundObject* sound = app->LoadSound("birds01.ogg", false, false);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->m_pDSBuffer, nullptr);
    EXPECT_EQ(app->m_Sounds.size(), 1u);
    EXPECT_EQ(LogSince(mark), "");
}

TEST_F(SoundAppTest, TheFirstSoundIsPlayedUnheardAndKeepsItsVolume)
{
    Settings(0, 0, 70);
    app->InitSound();
    // Capturing starts before the load, because the priming happens inside LoadSound and would
    // otherwise be missed.
    dsound_test::StartCapture();
    SoundObject* first = app->LoadSound(SoundFixture("tone16_stereo.wav"), false, false);
    ASSERT_NE(first->m_pDSBuffer, nullptr);
    // The fixture's clock is moved by hand; a quarter of a second gives the device time to output
    // whatever was started.
    platform_test::AdvanceClock(0.25);
    EXPECT_LE(Peak(dsound_test::TakeCapture()), 1) << "the priming was heard";
    EXPECT_EQ(first->GetVolume(), 70);
    // The play position starts at 1, so the comparison with 0 below passes only if the buffer has
    // really reported its position.
    DWORD status = 0, play = 1, write = 0;
    first->m_pDSBuffer->GetStatus(&status);
    first->m_pDSBuffer->GetCurrentPosition(&play, &write);
    EXPECT_FALSE(status & DSBSTATUS_PLAYING);
    EXPECT_EQ(play, 0u) << "stopped and rewound";
    EXPECT_FALSE(first->IsPlaying());

    // It plays normally afterwards.
    first->PlayBuffer(false);
    platform_test::AdvanceClock(0.25);
    // A peak above 1000 shows that the file itself is loud enough to hear, so the quiet capture
    // above was due to the priming and not to a silent fixture.
    EXPECT_GT(Peak(dsound_test::TakeCapture()), 1000);
}

// The resulting volume is the setting times the percentage: a setting of 80 at 50 percent gives
// 40, and 60 at 50 gives 30. With only3D the sound that is not positional is left out.
TEST_F(SoundAppTest, VolumeIsAShareOfTheUsersSetting)
{
    struct Case {
        int setting, percent;
        bool only3D;
        int flat, positional;
    };
    const Case cases[] = {
        {80, 50, false, 40, 40},
        {80, 100, false, 80, 80},
        {80, 0, false, 0, 0},
        {60, 50, true, 60, 30},  // the 2D sound keeps what it had
        {100, 33, false, 33, 33},
    };
    Settings(0, 1, 60);
    app->InitSound();
    SoundObject* flat = app->LoadSound("birds01.ogg", false, false);
    SoundObject* positional = app->LoadSound("Dog_Barking_mono.ogg", true, false);
    for (const Case& c : cases) {
        app->m_Settings.Get("SoundsVolumePercentage") = Node::Value(c.setting);
        // The rows share one application, so the flat sound still has the previous row's volume.
        // It is set to 60 here, and staying at 60 while the positional one goes to 30 proves that
        // it was skipped.
        if (c.only3D)
            flat->SetVolume(c.setting);
        // The qualified name calls CScreensaverApp's own version directly, whatever a derived
        // class may have put in its place.
        app->CScreensaverApp::SetSoundsVolume(c.percent, c.only3D);
        EXPECT_EQ(flat->GetVolume(), c.flat) << c.setting << " " << c.percent;
        EXPECT_EQ(positional->GetVolume(), c.positional) << c.setting << " " << c.percent;
    }
}

TEST_F(SoundAppTest, TheListenerFollowsTheCurrentCamera)
{
    Settings(0, 1);
    app->InitSound();
    SceneWithCamera();
    Object anchor("Dummy_Dog");
    // The anchor belongs to no scene that would compute its matrix, so the world position (5, 6,
    // 7) is written straight into the translation row.
    anchor.GetWorldMatrix()._41 = 5;
    anchor.GetWorldMatrix()._42 = 6;
    anchor.GetWorldMatrix()._43 = 7;
    SoundObject* dog = app->LoadSound("Dog_Barking_mono.ogg", true, false);
    dog->AttachToObject(&anchor);
    // A velocity other than zero is left in the global on purpose; the zero expected below then
    // shows that UpdateSounds3D does not pass on a stale value.
    g_vListenerVelocity = D3DXVECTOR3(9, 9, 9);

    app->UpdateSounds3D();

    DS3DLISTENER listener{};
    // DirectSound requires dwSize to be filled in before the structure is handed over, otherwise
    // the call fails.
    listener.dwSize = sizeof listener;
    ASSERT_EQ(g_pDSListener->GetAllParameters(&listener), DS_OK);
    auto near = [](const D3DVECTOR& v, float x, float y, float z) {
        return std::fabs(v.x - x) < 1e-4f && std::fabs(v.y - y) < 1e-4f && std::fabs(v.z - z) < 1e-4f;
    };
    // DirectSound's axes are (x, z, y) of the Z-up world.
    EXPECT_TRUE(near(listener.vPosition, 1, 3, 2));
    EXPECT_TRUE(near(listener.vVelocity, 0, 0, 0));
    EXPECT_TRUE(near(listener.vOrientFront, 0, 0, 1)) << "looking along the world's +Y";
    EXPECT_TRUE(near(listener.vOrientTop, 0, 1, 0)) << "the world's up";
    EXPECT_EQ(listener.flDopplerFactor, 0.0f);
    D3DVECTOR at{};
    dog->m_pDS3DBuffer->GetPosition(&at);
    // The anchor's (5, 6, 7) arrives as (5, 7, 6), with Y and Z exchanged as for the listener.
    EXPECT_TRUE(near(at, 5, 7, 6)) << "sounds follow their objects in the same frame";
    // The anchor lives on this function's stack while the sound stays in the application's list,
    // so the link is cut before the anchor goes away.
    dog->DetachObject();
}

// The factor is one divided by the distance between the two markers. Offsets of 0.3 and 0.4 give a
// distance of 0.5 and a factor of 2; four units give 0.25. A missing marker or a distance of zero
// leaves the default of 1.
TEST_F(SoundAppTest, MetreMarkersScaleDirectSoundDistances)
{
    struct Case {
        const char* what;
        bool first, second;
        D3DXVECTOR3 secondAt;
        float factor;  // 1: DirectSound's default stays
        float parentScale = 0;  // both markers under a scaled node
    };
    const Case cases[] = {
        {"half a unit apart", true, true, D3DXVECTOR3(10, 20.3f, 30.4f), 2.0f},
        {"four units apart", true, true, D3DXVECTOR3(10, 20, 34), 0.25f},
        {"no second marker", true, false, D3DXVECTOR3(), 1.0f},
        {"no first marker", false, true, D3DXVECTOR3(10, 20, 34), 1.0f},
        {"markers on one spot", true, true, D3DXVECTOR3(10, 20, 30), 1.0f},
        {"under a node that halves them", true, true, D3DXVECTOR3(10, 20, 34), 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        Restart();
        Settings(0, 1);
        Object* parent = nullptr;
        // The distance is taken in world space: four units under a node scaled by 0.5 are two
        // units in the world, so the factor is 0.5 and not 0.25.
        if (c.parentScale > 0) {
            AddMarker("Markers", D3DXVECTOR3(100, 0, 0));
            parent = app->m_pMainScene->GetObject("Markers", 3);
            // D3DXMatrixScaling writes the whole matrix, so the node's translation of 100 is
            // replaced as well and only the scale remains.
            D3DXMatrixScaling(&parent->GetLocalMatrix(), c.parentScale, c.parentScale, c.parentScale);
        }
        if (c.first)
            AddMarker("Dummy_meter01", D3DXVECTOR3(10, 20, 30), parent);
        if (c.second)
            AddMarker("Dummy_meter02", c.secondAt, parent);
        if (!app->m_pMainScene)
            AddMarker("Other", D3DXVECTOR3());
        // The markers must be in place before InitSound, which reads them and sets the factor
        // during set-up.
        const size_t mark = LogMark();
        app->InitSound();
        ASSERT_TRUE(app->m_bSoundReady) << c.what;
        EXPECT_NEAR(GetDistanceFactor(), c.factor, 1e-4) << c.what;
        const std::string log = LogSince(mark);
        // The call is logged exactly when a factor other than the default was set, which also
        // shows that the rows with 1 did not set it at all.
        EXPECT_EQ(log.find(" SetDistanceFactor: ") != std::string::npos, c.factor != 1.0f) << c.what;
        EXPECT_EQ(log.find("Error in "), std::string::npos) << c.what;
    }
}

// While the application is active a switch changes the mute state at once. While it is paused the
// sound stays as it is and only the two MutedByPause flags are rewritten, true for switched on and
// false for switched off.
TEST_F(SoundAppTest, WallpaperSwitchesMuteAtOnceOrOnTheResume)
{
    struct Case {
        const char* what;
        bool active;
        int before;
        int after;
        bool mutedNow;
        bool mutedByPause;
    };
    const Case cases[] = {
        {"running: switched off", true, 1, 0, true, false},
        {"running: switched on", true, 0, 1, false, false},
        {"paused: switched off", false, 1, 0, false, false},
        {"paused: switched on", false, 0, 1, false, true},
    };
    for (const Case& c : cases) {
        Restart();
        Settings(0, 0);
        app->InitSound();
        SoundObject* sound = app->LoadSound("birds01.ogg", false, false);
        MusicTrack* track = PlayingTrack();
        ASSERT_NE(track, nullptr);
        app->m_Settings.Get("SoundsInWallpaper") = Node::Value(c.before);
        app->m_Settings.Get("MusicInWallpaper") = Node::Value(c.before);
        // The switch toggles the mute state, so the row that turns the sound on while running has
        // to begin muted to end up unmuted.
        if (c.before == 0 && c.active) {  // switched off before: muted now
            ToggleMuteAllSounds();
            app->m_pMusicPlayer->ToggleMute();
        }
        app->m_bActive = c.active ? TRUE : FALSE;
        // Both flags start as the opposite of what the row expects, so in the paused rows the
        // check can hold only if the switch wrote them.
        app->m_bSoundsMutedByPause = !c.mutedByPause;
        app->m_bMusicMutedByPause = !c.mutedByPause;

        app->ToggleSoundsInWallpaper();
        app->ToggleMusicInWallpaper();

        EXPECT_EQ(app->SoundsInWallpaperEnabled(), c.after == 1) << c.what;
        EXPECT_EQ(app->MusicInWallpaperEnabled(), c.after == 1) << c.what;
        EXPECT_EQ(sound->IsMuted(), c.mutedNow) << c.what;
        EXPECT_EQ(Muted(track), c.mutedNow) << c.what;
        if (!c.active) {
            EXPECT_EQ(app->m_bSoundsMutedByPause, c.mutedByPause) << c.what;
            EXPECT_EQ(app->m_bMusicMutedByPause, c.mutedByPause) << c.what;
        }
        // Both switches are also stored in the registry without waiting for the exit. The stored
        // text is "2: " followed by the value, so switched off reads "2: 0".
        for (const char* name : {"SoundsInWallpaper", "MusicInWallpaper"}) {
            std::string text;
            ASSERT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, AppSettingsKey(), name, text, true), S_OK) << name;
            EXPECT_EQ(text, "2: " + std::to_string(c.after)) << c.what << " " << name;
        }
    }
}

// InitSound is not called here, so there is no player. The switch must then neither flip the
// setting, which stays 1, nor write anything to the registry.
TEST_F(SoundAppTest, MusicSwitchWithoutAPlayerDoesNothing)
{
    app->m_Settings.Get("MusicInWallpaper") = Node::Value(1);
    app->ToggleMusicInWallpaper();
    EXPECT_TRUE(app->MusicInWallpaperEnabled());
    std::string text;
    EXPECT_NE(ReadRegistryString(HKEY_LOCAL_MACHINE, AppSettingsKey(), "MusicInWallpaper", text, true), S_OK);
}

TEST_F(SoundAppTest, MuteKeyAndMonitorPowerReachTheMusic)
{
    // The sound's 90 and the music's 60 differ, so restoring one from the other's setting would be
    // noticed below.
    Settings(0, 0, 90);
    app->m_Settings.Get("MusicVolumePercentage") = Node::Value(60);
    app->InitSound();
    SoundObject* sound = app->LoadSound("birds01.ogg", false, false);
    MusicTrack* track = PlayingTrack();
    ASSERT_NE(track, nullptr);

    app->m_bActive = TRUE;
    // The same key mutes and unmutes, and OnHotKey returns true both times to say that it handled
    // the key.
    EXPECT_TRUE(app->OnHotKey('M'));
    EXPECT_TRUE(sound->IsMuted());
    EXPECT_TRUE(Muted(track));
    EXPECT_TRUE(app->OnHotKey('M'));
    EXPECT_FALSE(Muted(track));

    // The message with 1 takes sounds and music to 0, the one with 0 brings back the user's
    // settings. The player's m_nVolumeMax must follow as well as the track's own volume.
    app->OnMonitorPowerMessage(window, WM_USER, 1, 0);
    EXPECT_EQ(sound->GetVolume(), 0);
    EXPECT_EQ(track->GetVolume(), 0);
    EXPECT_EQ(app->m_pMusicPlayer->m_nVolumeMax, 0);
    app->OnMonitorPowerMessage(window, WM_USER, 0, 0);
    EXPECT_EQ(sound->GetVolume(), 90);
    EXPECT_EQ(track->GetVolume(), 60);
    EXPECT_EQ(app->m_pMusicPlayer->m_nVolumeMax, 60);
}

// Goes through a whole run in order: set-up, loading, one frame, release. Afterwards the globals
// and the list are checked, and the log is used to verify the order of the release.
TEST_F(SoundAppTest, DeviceObjectsSetUpPlayAndReleaseTheSound)
{
    // The scene is built from the load hook, which runs within InitDeviceObjects.
    app->onLoad = [this] { SceneWithCamera(); };
    app->m_Settings.Get("SoundsVolumePercentage") = Node::Value(100);
    app->InitDeviceObjects();
    ASSERT_TRUE(app->m_bSoundReady);
    ASSERT_TRUE(app->m_bMusicReady);
    // The handler is a base class of the application, and its address may differ from the object's
    // own, so the pointer is converted before the comparison.
    EXPECT_EQ(SoundObject::s_pLoadingProgressHandler,
              static_cast<SoundObject::CLoadingProgressHandler*>(app.get()));
    SoundObject* sound = app->LoadSound("birds01.ogg", false, false);
    MusicTrack* track = PlayingTrack();
    ASSERT_NE(track, nullptr);

    app->m_bActive = TRUE;
    app->Render();
    D3DVECTOR position{};
    g_pDSListener->GetPosition(&position);
    // The camera stands at (1, 2, 3), and its height 3 becomes the second coordinate for
    // DirectSound.
    EXPECT_FLOAT_EQ(position.y, 3.0f) << "the frame moved the listener to the camera";

    const size_t mark = LogMark();
    app->DeleteDeviceObjects();
    const std::string log = LogSince(mark);
    // Deleted sounds leave a null entry behind instead of being erased, so one loaded sound ends
    // as a list with one null.
    EXPECT_EQ(app->m_Sounds, std::vector<SoundObject*>{nullptr}) << "the list keeps its length";
    EXPECT_EQ(app->m_pMusicPlayer, nullptr);
    EXPECT_TRUE(GetSoundList().empty());
    EXPECT_EQ(g_pDS, nullptr);
    EXPECT_EQ(g_pDSListener, nullptr);
    // Sounds go first because their buffers belong to DirectSound; then DirectSound is released,
    // and the managers come last.
    const size_t sounds = log.find("Delete sounds\n"), release = log.find("Releasing DirectSound\n"),
                 ds = log.find(" Release g_pDS\n"), managers = log.find("Releasing managers\n");
    ASSERT_NE(sounds, std::string::npos);
    EXPECT_LT(sounds, release);
    EXPECT_LT(release, ds);
    EXPECT_LT(ds, managers);
    (void)sound;
}

// Repeats the fixture with the command line /w, which starts the application in wallpaper mode,
// where the two wallpaper settings decide whether sounds and music begin muted.
class WallpaperSoundTest : public SoundAppTest {
protected:
    std::string CommandLine() override { return "/w"; }
};

TEST_F(WallpaperSoundTest, SwitchedOffSoundsAndMusicStartMuted)
{
    struct Case {
        int sounds, music;
    };
    // All four combinations are tried, so a setting that acted on the other's output would show in
    // the mixed rows.
    const Case cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const Case& c : cases) {
        Restart();
        ASSERT_TRUE(app->m_bWallpaperMode);
        SoundObject* sound = nullptr;
        // The hook captures the row's variables by reference and is called by InitDeviceObjects
        // while they are still alive. It calls InitSound itself because LoadSound and the player
        // are needed right away; another call during the same set-up changes nothing.
        app->onLoad = [&] {
            app->InitSound();
            sound = app->LoadSound("birds01.ogg", false, false);
            MusicTrackDesc desc;
            desc.name = "Music01.ogg";
            desc.type = 1;
            app->m_pMusicPlayer->AddTrack(desc);
        };
        // The settings are written after Restart and before InitDeviceObjects, because the initial
        // mute state is decided during that call.
        app->m_Settings.Get("SoundsInWallpaper") = Node::Value(c.sounds);
        app->m_Settings.Get("MusicInWallpaper") = Node::Value(c.music);
        app->InitDeviceObjects();
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->IsMuted(), c.sounds == 0) << c.sounds << c.music;
        EXPECT_EQ(Muted(app->m_pMusicPlayer->GetTrack(0)), c.music == 0) << c.sounds << c.music;
    }
}
