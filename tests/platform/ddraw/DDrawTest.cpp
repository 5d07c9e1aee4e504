// The DirectDraw overlay stand-in: what the driver offers, the flipping
// chain's memory, surface loss, and what the display shows where the
// desktop paints the key.
#include <ddraw.h>
#include <ddraw_test.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// MAKEFOURCC puts the first character in the lowest byte. In memory a UYVY group is U, Y0, V, Y1
// and a YUY2 group is Y0, U, Y1, V: four bytes for two pixels that share their chroma.
const DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
const DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// Each test starts with a fresh DirectDraw object and leaves its surfaces in m_primary and
// m_overlay for TearDown to release. A test that creates surfaces more than once must release the
// old one and null its pointer itself, since the helpers overwrite the members.
class DDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Run before and after each test, because tests change the process-wide offer and make
        // surfaces lost.
        ddraw_test::Reset();
        HMODULE module = LoadLibraryA("DDRAW.DLL");
        ASSERT_NE(module, nullptr);
        // The detour through void* keeps compilers from warning about a cast between unrelated
        // function types.
        auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(reinterpret_cast<void*>(GetProcAddress(module, "DirectDrawCreateEx")));
        ASSERT_NE(create, nullptr);
        ASSERT_EQ(create(nullptr, reinterpret_cast<void**>(&m_dd), IID_IDirectDraw7, nullptr), DD_OK);
        ASSERT_EQ(m_dd->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL), DD_OK);
        // The tests go on using m_dd after this, so the object has to outlive this reference to
        // the library.
        EXPECT_TRUE(FreeLibrary(module));
    }
    void TearDown() override
    {
        // The surfaces go before the object that created them. The null checks matter: SetUp may
        // have stopped at a failed assertion, and some tests never create a primary or null the
        // pointers themselves.
        if (m_overlay)
            m_overlay->Release();
        if (m_primary)
            m_primary->Release();
        if (m_dd)
            m_dd->Release();
        ddraw_test::Reset();
    }
    // Hands the result back instead of asserting, since some tests expect a refusal and its exact
    // code.
    HRESULT CreateOverlay(DWORD fourCC, int width, int height)
    {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        // Fields of the description count only when their flag is set here, so a new field below
        // needs its flag too.
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_BACKBUFFERCOUNT;
        d.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
        // One back buffer behind the visible surface; ShowGroups fetches it and Flip brings it to
        // the front.
        d.dwBackBufferCount = 1;
        d.dwWidth = DWORD(width);
        d.dwHeight = DWORD(height);
        d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
        d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        d.ddpfPixelFormat.dwFourCC = fourCC;
        return m_dd->CreateSurface(&d, &m_overlay, nullptr);
    }
    // A failed assertion returns from this helper alone, and the calling test carries on with
    // m_primary still null.
    void CreatePrimary()
    {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS;
        d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        ASSERT_EQ(m_dd->CreateSurface(&d, &m_primary, nullptr), DD_OK);
    }
    // Fills the back buffer row by row with the given groups and flips.
    void ShowGroups(const std::vector<uint8_t>& groups, int height)
    {
        // `groups` is one row of two bytes per pixel, so 12 bytes for a surface 6 wide; `height`
        // must not exceed the surface's. The back buffer comes with a reference of its own,
        // released at the end.
        DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
        IDirectDrawSurface7* back = nullptr;
        ASSERT_EQ(m_overlay->GetAttachedSurface(&caps, &back), DD_OK);
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        ASSERT_EQ(back->Lock(nullptr, &d, DDLOCK_WRITEONLY | DDLOCK_DONOTWAIT, nullptr), DD_OK);
        EXPECT_GT(d.lPitch, LONG(d.dwWidth * 2)) << "the pitch is wider than the row";
        // Rows are lPitch bytes apart, not the length of the data, because the pitch includes
        // padding: stepping by groups.size() would skew the picture.
        for (int y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t*>(d.lpSurface) + size_t(y) * d.lPitch, groups.data(), groups.size());
        // The lock has to end before the flip, which answers DDERR_SURFACEBUSY while the back
        // buffer is locked.
        ASSERT_EQ(back->Unlock(nullptr), DD_OK);
        ASSERT_EQ(m_overlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);
        back->Release();
    }

    IDirectDraw7* m_dd = nullptr;
    IDirectDrawSurface7* m_primary = nullptr;
    IDirectDrawSurface7* m_overlay = nullptr;
};

TEST_F(DDraw, CapsAndFormatsFollowTheOffer)
{
    // In the offers below the first flag goes with DDCAPS_OVERLAY, the second with
    // DDCAPS_OVERLAYSTRETCH and the third with the destination key; the list holds the formats
    // accepted. An empty offer expects everything.
    struct Case {
        ddraw_test::Offer offer;
        DWORD expectedCaps;       // of DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH
        bool destKey;
        HRESULT uyvy, yuy2;
    };
    const DWORD both = DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH;
    // The last row offers UYVY but no overlay: both formats then fail with DDERR_NOOVERLAYHW, so
    // missing hardware is reported ahead of an unsupported format.
    const Case cases[] = {
        {{}, both, true, DD_OK, DD_OK},
        {{true, true, true, {kYUY2}}, both, true, DDERR_INVALIDPIXELFORMAT, DD_OK},
        {{true, false, true, {kUYVY}}, DDCAPS_OVERLAY, true, DD_OK, DDERR_INVALIDPIXELFORMAT},
        {{true, true, false, {kUYVY, kYUY2}}, both, false, DD_OK, DD_OK},
        {{false, true, true, {kUYVY}}, DDCAPS_OVERLAYSTRETCH, true, DDERR_NOOVERLAYHW, DDERR_NOOVERLAYHW},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ddraw_test::SetOffer(c.offer);
        DDCAPS caps{};
        caps.dwSize = sizeof caps;
        ASSERT_EQ(m_dd->GetCaps(&caps, nullptr), DD_OK);
        EXPECT_EQ(caps.dwCaps & both, c.expectedCaps) << "case " << i;
        EXPECT_EQ((caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0, c.destKey) << "case " << i;
        for (auto [fourCC, expected] : {std::pair{kUYVY, c.uyvy}, std::pair{kYUY2, c.yuy2}}) {
            EXPECT_EQ(CreateOverlay(fourCC, 8, 2), expected) << "case " << i << " format " << fourCC;
            // Set after a success. Nulling it keeps the next format from seeing this surface and
            // TearDown from releasing it twice.
            if (m_overlay) {
                m_overlay->Release();
                m_overlay = nullptr;
            }
        }
    }
}

TEST_F(DDraw, FlipShowsTheBackBufferDecodedInEitherByteOrder)
{
    // One group per colour: white, black, then a pair whose chroma is red's.
    struct Case {
        DWORD fourCC;
        std::vector<uint8_t> groups;
    };
    // Three groups make six pixels. Luma 235 is white and 16 black with neutral chroma 128. For
    // red, video-range BT.601 gives 1.164*(81-16) + 1.596*(240-128), about 254, with green and
    // blue near 0; hence the tolerances of 250 and 5 below.
    const Case cases[] = {
        {kUYVY, {128, 235, 128, 235, /**/ 128, 16, 128, 16, /**/ 90, 81, 240, 81}},
        {kYUY2, {235, 128, 235, 128, /**/ 16, 128, 16, 128, /**/ 81, 90, 81, 240}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(CreateOverlay(c.fourCC, 6, 3), DD_OK);
        CreatePrimary();
        ShowGroups(c.groups, 3);
        const ddraw_test::Shown shown = ddraw_test::Overlay();
        // 6 x 3 pixels, packed without padding, so row y starts at y * 6.
        ASSERT_EQ(shown.pixels.size(), 18u);
        for (int y = 0; y < 3; ++y) {
            const uint32_t* row = &shown.pixels[size_t(y) * 6];
            // The top byte is masked off: only the colour is compared.
            EXPECT_EQ(row[0] & 0xFFFFFF, 0xFFFFFFu);
            EXPECT_EQ(row[1] & 0xFFFFFF, 0xFFFFFFu);
            EXPECT_EQ(row[2] & 0xFFFFFF, 0x000000u);
            EXPECT_EQ(row[3] & 0xFFFFFF, 0x000000u);
            for (int x = 4; x < 6; ++x) {
                EXPECT_GE((row[x] >> 16) & 0xFF, 250u) << "red";
                EXPECT_LE((row[x] >> 8) & 0xFF, 5u) << "green";
                EXPECT_LE(row[x] & 0xFF, 5u) << "blue";
            }
        }
        // Both surfaces go before the next format, as CreateOverlay and CreatePrimary would
        // overwrite the pointers.
        m_overlay->Release();
        m_overlay = nullptr;
        m_primary->Release();
        m_primary = nullptr;
    }
}

TEST_F(DDraw, LostSurfacesRefuseUntilRestored)
{
    ASSERT_EQ(CreateOverlay(kUYVY, 4, 2), DD_OK);
    CreatePrimary();
    DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface7* back = nullptr;
    ASSERT_EQ(m_overlay->GetAttachedSurface(&caps, &back), DD_OK);
    ddraw_test::LoseSurfaces();
    // The loss reaches the back buffer as well as the two surfaces the fixture holds.
    for (IDirectDrawSurface7* s : {m_primary, m_overlay, back})
        EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    EXPECT_EQ(back->Lock(nullptr, &d, DDLOCK_WRITEONLY, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(m_overlay->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACELOST);
    // Restored one by one; the back buffer gets its own call, and must then lock again.
    for (IDirectDrawSurface7* s : {m_primary, m_overlay, back}) {
        EXPECT_EQ(s->Restore(), DD_OK);
        EXPECT_EQ(s->IsLost(), DD_OK);
    }
    EXPECT_EQ(back->Lock(nullptr, &d, DDLOCK_WRITEONLY, nullptr), DD_OK);
    EXPECT_EQ(m_overlay->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACEBUSY) << "flip while the back buffer is locked";
    EXPECT_EQ(back->Unlock(nullptr), DD_OK);
    // The refused flip left the lock in place, so the first Unlock succeeded; this second one
    // finds nothing locked.
    EXPECT_EQ(back->Unlock(nullptr), DDERR_NOTLOCKED);
    EXPECT_EQ(m_overlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    // TearDown knows nothing of this reference from GetAttachedSurface.
    back->Release();
}

TEST_F(DDraw, OverlayReplacesOnlyTheKeyStretchedOverItsDestination)
{
    ASSERT_EQ(CreateOverlay(kUYVY, 2, 1), DD_OK);
    CreatePrimary();
    ShowGroups({128, 235, 128, 235}, 1);  // white
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof fx;
    // Low and high ends are equal, so the key is a single colour. DDOVER_KEYDESTOVERRIDE makes the
    // call take it from here.
    fx.dckDestColorkey = {0x100010, 0x100010};
    // Two pixels by one become four by two: columns 0 to 3 of the desktop are covered.
    RECT source{0, 0, 2, 1}, dest{0, 0, 4, 2};
    ASSERT_EQ(m_overlay->UpdateOverlay(&source, m_primary, &dest, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx), DD_OK);
    const ddraw_test::Shown shown = ddraw_test::Overlay();
    EXPECT_TRUE(shown.visible);
    EXPECT_EQ(shown.key, 0x100010u);

    // A 5x2 desktop: key pixels (some with another top byte) and an icon pixel.
    std::vector<uint32_t> desktop = {0x100010, 0xFF100010, 0x123456, 0x100010, 0x100010,
                                     0x100010, 0x100010,   0x100010, 0x100011, 0x100010};
    // Works in place. The key is compared without the top byte, so 0xFF100010 is replaced too,
    // while 0x100011 differs by one and stays.
    ddraw_test::ComposeOverlay(desktop, 5, 2);
    const std::vector<uint32_t> expected = {0xFFFFFFFF, 0xFFFFFFFF, 0x123456, 0xFFFFFFFF, 0x100010,
                                            0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x100011, 0x100010};
    EXPECT_EQ(desktop, expected) << "column 4 lies outside the destination";

    // Once hidden, the overlay must leave even a matching key pixel alone.
    ASSERT_EQ(m_overlay->UpdateOverlay(nullptr, m_primary, nullptr, DDOVER_HIDE, nullptr), DD_OK);
    std::vector<uint32_t> hidden = {0x100010};
    ddraw_test::ComposeOverlay(hidden, 1, 1);
    EXPECT_EQ(hidden[0], 0x100010u);
}

TEST_F(DDraw, StretchingNeedsTheStretchCap)
{
    // Overlay and key without stretching: 2x2 shown at 8x8 is refused, while 2x2 at 2x2 needs no
    // stretch and passes. A null source means the whole surface.
    ddraw_test::SetOffer({true, false, true, {kUYVY}});
    ASSERT_EQ(CreateOverlay(kUYVY, 2, 2), DD_OK);
    CreatePrimary();
    RECT same{0, 0, 2, 2}, larger{0, 0, 8, 8};
    EXPECT_EQ(m_overlay->UpdateOverlay(nullptr, m_primary, &larger, DDOVER_SHOW, nullptr), DDERR_UNSUPPORTED);
    EXPECT_EQ(m_overlay->UpdateOverlay(nullptr, m_primary, &same, DDOVER_SHOW, nullptr), DD_OK);
}

}  // namespace
