// The settings the shell proposes for a graphics card, and the installer's
// language.
#include "ShellSettings.h"
#include "Utils/Settings.h"
#include "Utils/SysUtils.h"

#include <gtest/gtest.h>

namespace {

// The 64-bit type matters: the sizes below go into a 64-bit field, and a product such as 1024 *
// MiB is worked out in 64 bits.
constexpr uint64_t MiB = 1u << 20;

// Each row describes one card and the settings it must lead to. Neighbouring rows differ in a
// single fact, so a failure shows which limit moved.
TEST(SetDefaultSettings, FollowTheGraphicsCard)
{
    struct Case {
        DWORD vendor;
        DWORD shader;
        uint64_t memory;
        DWORD maxTexture;
        int quality, useDesktop, width, height, format;
    };
    // The memory limits are tested from both sides. With 8192 texels, 256 MiB gives quality 3 and
    // 257 MiB gives 4, but 257 MiB with 4096 texels stays at 3. For vendor 0x1002 the step from 1
    // to 2 lies between 64 and 65 MiB, and the format changes from 23 to 22 between 15 and 16 MiB.
    const Case cases[] = {
        {0x10DE, 0x200, 256 * MiB, 8192, 3, 1, 1024, 768, 22},
        {0x10DE, 0x200, 257 * MiB, 8192, 4, 1, 1024, 768, 22},
        {0x10DE, 0x200, 257 * MiB, 4096, 3, 1, 1024, 768, 22},
        {0x1002, 0x200, 64 * MiB, 4096, 1, 0, 1024, 768, 22},
        {0x1002, 0x200, 65 * MiB, 4096, 2, 0, 1024, 768, 22},
        {0x1002, 0x104, 128 * MiB, 4096, 1, 0, 800, 600, 22},
        {0x1002, 0x103, 128 * MiB, 4096, 0, 0, 800, 600, 22},
        {0x8086, 0x300, 1024 * MiB, 8192, 1, 0, 800, 600, 22},
        {0x8086, 0x300, 64 * MiB, 8192, 0, 0, 800, 600, 22},
        {0x10DE, 0x200, 15 * MiB, 2048, 1, 0, 1024, 768, 23},
        {0x10DE, 0x200, 16 * MiB, 2048, 1, 0, 1024, 768, 22},
        {0x8086, 0x300, 15 * MiB, 2048, 0, 0, 800, 600, 23},
        {0, 0, 0, 0, 0, 0, 800, 600, 23},  // no Direct3D, no memory figure
    };
    for (const Case& c : cases) {
        Node s;
        CardFacts card;
        card.vendorId = c.vendor;
        // Direct3D reports a pixel shader version with 0xFFFF in the high word, so 0x200 becomes
        // 0xFFFF0200, version 2.0.
        card.pixelShaderVersion = 0xFFFF0000u | c.shader;
        card.videoMemory = c.memory;
        card.maxTextureWidth = c.maxTexture;
        SetDefaultSettings(s, card);
        const std::string where = "vendor " + std::to_string(c.vendor) + " ps " + std::to_string(c.shader) + " " +
                                  std::to_string(c.memory / MiB) + " MiB " + std::to_string(c.maxTexture);
        EXPECT_EQ(s.Get("GraphicsQuality").GetInt(), c.quality) << where;
        EXPECT_EQ(s.Get("UseDesktopRes").GetInt(), c.useDesktop) << where;
        EXPECT_EQ(s.Get("ModeWidth").GetInt(), c.width) << where;
        EXPECT_EQ(s.Get("ModeHeight").GetInt(), c.height) << where;
        EXPECT_EQ(s.Get("ModeFormat").GetInt(), c.format) << where;
        // The volumes of the last step replace the first ones.
        EXPECT_EQ(s.Get("MusicVolumePercentage").GetInt(), 60);
        EXPECT_EQ(s.Get("SoundsVolumePercentage").GetInt(), 80);
        EXPECT_EQ(s.Get("MonitorAspectRatio").GetInt(), 4);
    }
}

TEST(SetDefaultSettings, StoredValuesWinOverDefaults)
{
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "SoundsVolumePercentage", "2: 35", true), S_OK);
    Node s;
    // The defaults go in first and the registry is loaded over them, so 35 replaces the default 80
    // while the music volume stays at 60.
    SetDefaultSettings(s, CardFacts{});
    ASSERT_TRUE(s.LoadFromRegistry(HKEY_LOCAL_MACHINE, kSettingsKey));
    EXPECT_EQ(s.Get("SoundsVolumePercentage").GetInt(), 35);
    EXPECT_EQ(s.Get("MusicVolumePercentage").GetInt(), 60) << "a value not stored keeps its default";
}

TEST(GetUiLanguage, OnlyTheExactStoredTexts)
{
    struct Case {
        const char* stored;
        const char* language;
    };
    // The match covers the whole text: a capital "FR", a missing "3: " or a trailing blank each
    // fall back to "en", as do an unlisted language and a missing value.
    const Case cases[] = {
        {"3: de", "de"}, {"3: fr", "fr"}, {"3: ru", "ru"}, {"3: FR", "en"},
        {"fr", "en"},    {"3: fr ", "en"}, {"3: es", "en"}, {nullptr, "en"},
    };
    for (const Case& c : cases) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The null row has to delete the value, because the row before it left "3: es" in the key.
        // The + 1 stores the terminating zero with the text.
        if (c.stored)
            RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.stored),
                           static_cast<DWORD>(strlen(c.stored) + 1));
        else
            RegDeleteValueA(key, "Language");
        RegCloseKey(key);
        EXPECT_EQ(GetUiLanguage(), c.language) << (c.stored ? c.stored : "(none)");
    }
}

}  // namespace
