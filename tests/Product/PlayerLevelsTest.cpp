// The whole player at quality levels 0, 2 and 4 on the gl backend, headless:
// 75 fixed testing-mode steps each, and not one line of its log reads as an
// error or a warning (the optional outside music library's absence aside:
// the player then plays with its own backends).
#include "LogErrorLines.h"
#include "PlayerProcess.h"

TEST(PlayerLogScan, FindsEachMarkOnceALine)
{
    const std::string log =
        "00:00 - ERROR: a\n00:00 - fine\n00:00 - Error in x\n00:00 - FAILED and Error\n"
        "00:00 - Can't open\n00:00 - Warning. late\n00:00 - Warning: other\n00:00 - error lower case\n"
        "00:00 - Loading bass library FAILED!\n00:00 - Loading bass library FAILED! twice";
    const std::vector<std::string> expected = {"00:00 - ERROR: a", "00:00 - Error in x", "00:00 - FAILED and Error",
                                               "00:00 - Can't open", "00:00 - Warning. late",
                                               "00:00 - Loading bass library FAILED! twice"};
    EXPECT_EQ(LogErrorLines(log), expected);
}

class PlayerLevelsTest : public PlayerProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlayerLevelsTest, SeventyFiveFramesWithoutAnErrorLine)
{
    const int level = GetParam();
    setenv("W32_FAKE_MONITORS", "256x192+0+0@50", 1);
    const std::vector<RegistryValue> values{{kSettingsKey, "UseDesktopRes", "2: 1"},
                                            {kSettingsKey, "GraphicsQuality", "2: " + std::to_string(level)}};
    // Three shots at 1, 2 and 3 s: 75 steps of 0.04 s.
    Player run = Start("level" + std::to_string(level), {"/TESTINGMODE=3,1,1"}, "gl", TARN_PLAYER_PATH, values);
    EXPECT_EQ(FinishWork(run), 0u) << Log(run);
    unsetenv("W32_FAKE_MONITORS");
    const std::string log = Log(run);
    EXPECT_NE(log.find("Setting graphics quality: " + std::to_string(level) + "\n"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(run.logs / "Tarnhollow03.jpg")) << log;
    std::string lines;
    for (const std::string& line : LogErrorLines(log))
        lines += line + "\n";
    EXPECT_EQ(lines, "") << "level " << level;
}

INSTANTIATE_TEST_SUITE_P(Levels, PlayerLevelsTest, ::testing::Values(0, 2, 4));
