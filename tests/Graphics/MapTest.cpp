// Texture maps: frame selection and animation, address bits, loading from a
// pack's images and from storage through the scene's texture cache, the
// per-kind textures, texture-coordinate animation matrices, cube assembly
// from six or seven images or a DDS cube, and the cube registry.
#include "GraphicsFixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Graphics/Map.h"
#include "Scene/Camera.h"
#include "Scene/Scene.pb.h"
#include "Scene/SceneTextureCache.h"
#include "Storage/Storage.h"
#include "Utils/Timer.h"
#include "support/DeviceImage.h"

namespace {

using test_images::MakeTga;

// A DDS cube of A8R8G8B8 faces, one level, face i filled with colours[i].
std::string MakeDdsCube(uint32_t edge, const uint32_t colours[6])
{
    // The 128 zero bytes hold the 4 magic bytes plus the 124-byte header whose size is written at
    // offset 4. Offsets passed to put count from the start of the file, and fields left alone stay
    // zero.
    std::string dds(128, '\0');
    // Copies the value in host byte order, which matches the little-endian DDS fields on the
    // platforms Direct3D runs on.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&dds[at], &v, 4); };
    std::memcpy(&dds[0], "DDS ", 4);
    put(4, 124);
    put(8, 0x100F);
    put(12, edge);
    put(16, edge);
    put(20, edge * 4);
    put(28, 1);
    put(76, 32);
    put(80, 0x41);
    put(88, 32);
    put(92, 0x00FF0000);
    put(96, 0x0000FF00);
    put(100, 0x000000FF);
    put(104, 0xFF000000);
    put(108, 0x1008);
    put(112, 0x200 | 0xFC00);
    // Faces follow the header in index order with no padding. An edge of 4 gives 6 x 16 texels x 4
    // bytes = 384 bytes, so the file is 512 bytes long.
    for (int f = 0; f < 6; ++f)
        for (uint32_t i = 0; i < edge * edge; ++i)
            dds.append(reinterpret_cast<const char*>(&colours[f]), 4);
    return dds;
}

// Makes a distinct, non-null pointer for n of 1 or more: 1 gives 0x10, 2 gives 0x20. No object
// stands behind it, so it may be compared but not called through or released.
IDirect3DBaseTexture9* FakeTexture(uintptr_t n)
{
    return reinterpret_cast<IDirect3DBaseTexture9*>(n * 16);
}

}  // namespace

// Frame selection needs no device: frames are never touched.
class MapFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the debug timer the clock moves just when a test sets it, so the frame arithmetic
        // gives the same result on each run.
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
    }
    static void Clock(float t) { GetGlobalTimer()->SetTime(t); }
    // Numbers the fake textures from 1 on each call, so frame i holds FakeTexture(i + 1). A second
    // call on the same map repeats the pointers; after that frames are told apart by index, not by
    // texture.
    static void AddFrames(Map& map, int n)
    {
        for (int i = 0; i < n; ++i)
            map.AddFrame(FakeTexture(i + 1));
    }
};

// The running frame is the elapsed time times the rate, cut to a whole number and wrapped by the
// frame count. At rate 10, 0.35 s gives 3.5 and so frame 3, while 0.45 s gives 4.5, and 4 wraps to
// frame 0 of 4.
TEST_F(MapFrames, RateDelayAndFixedFrame)
{
    struct Case {
        const char* what;
        int frames;
        float rate, delay, time;
        // A value of -1 leaves the animation in charge; 0 or more pins that frame.
        int fixed;
        int expected;
    };
    // In the delay rows 2 s at rate 10 are 20 frames, and the expected index is what 20 leaves
    // over: 0 with 4 frames, 2 with 3. The last row pins a frame the map does not have.
    const Case cases[] = {
        {"rate 10 at 0.35 s", 4, 10, 0, 0.35f, -1, 3},
        {"rate 10 at 0.45 s wraps", 4, 10, 0, 0.45f, -1, 0},
        {"no rate shows frame 0", 4, 0, 0, 0.35f, -1, 0},
        {"negative rate shows frame 0", 4, -5, 0, 0.35f, -1, 0},
        {"delay 2 s, 4 frames", 4, 10, 2, 0, -1, 0},
        {"delay 2 s, 3 frames", 3, 10, 2, 0, -1, 2},
        {"fixed frame inside", 3, 10, 0, 0.35f, 1, 1},
        {"fixed frame outside", 3, 10, 0, 0.35f, 5, 5},
    };
    for (const Case& c : cases) {
        // The map is built and configured at time 0, so the time set later in the loop is also the
        // time elapsed for its animation.
        Clock(0);
        DiffuseMap map;
        AddFrames(map, c.frames);
        map.SetFrameRate(c.rate);
        // The delay is set after the rate, and rows without a delay skip the call, so they also
        // cover a map whose delay was left at its default.
        if (c.delay > 0)
            map.SetFrameDelay(c.delay);
        map.SetFixedFrame(c.fixed);
        Clock(c.time);
        EXPECT_EQ(map.GetFrameIndex(), c.expected) << c.what;
        // A pinned index is returned unclamped, 5 with three frames, but the texture lookup checks
        // the range and gives null instead of reading past the frames.
        IDirect3DBaseTexture9* expected = c.expected < c.frames ? FakeTexture(c.expected + 1) : nullptr;
        EXPECT_EQ(map.GetCurrentTexture(), expected) << c.what;
    }
}

// HasChanged has a side effect: reading it clears the mark that adding frames sets. While a frame
// is pinned or the map is animated it answers true on each read, so a caller that skips unchanged
// maps still refreshes these.
TEST_F(MapFrames, ChangedMarkAndRateChangeWithoutJump)
{
    DiffuseMap map;
    EXPECT_FALSE(map.HasChanged());
    AddFrames(map, 3);
    EXPECT_TRUE(map.HasChanged());
    EXPECT_FALSE(map.HasChanged()) << "read and cleared";
    map.SetFixedFrame(5);
    EXPECT_TRUE(map.HasChanged());
    EXPECT_TRUE(map.HasChanged()) << "always while a frame is fixed";
    // Unpinning first matters here, because a pinned frame alone already makes HasChanged true and
    // would hide the effect of the rate.
    map.SetFixedFrame(-1);
    map.SetFrameRate(10);
    EXPECT_TRUE(map.HasChanged()) << "always while animated";

    DiffuseMap empty;
    empty.SetFrameRate(10);
    EXPECT_FALSE(empty.HasChanged()) << "animation without frames";

    AddFrames(map, 7);  // 10 frames
    // 0.45 s at rate 10 is 4.5, so frame 4 of the ten.
    Clock(0.45f);
    ASSERT_EQ(map.GetFrameIndex(), 4);
    // Without an adjustment of the start time the new rate would give 0.45 x 20 = 9.
    // ChangeFrameRate has to shift the time base so that frame 4 stays on show.
    map.ChangeFrameRate(20);
    EXPECT_EQ(map.GetFrameIndex(), 4) << "the current frame does not jump";
    // A further 0.05 s at rate 20 is one frame, which takes 4 to 5.
    Clock(0.5f);
    EXPECT_EQ(map.GetFrameIndex(), 5);
    map.ClearFrames();
    EXPECT_EQ(map.GetFrames(), nullptr);
}

// Runs each animation for exactly one second, so a speed per second equals the movement expected.
// Points are transformed by hand from the matrix elements, which checks the effect of the matrix
// and not just its contents.
TEST_F(MapFrames, TexCoordAnimationMatrices)
{
    // Radians per second: after one second the turn is a quarter circle.
    const float kHalfPi = 1.5707964f;
    struct Case {
        const char* what;
        // The initialiser order is rotation speed, centre U and V, translation speed U and V,
        // scale U and V.
        TexCoordAnimation animation;
        float offsetU, offsetV, scaleU, scaleV;
        D3DXVECTOR3 point, expected;
        float translationU, translationV;
    };
    // The constant offset and scale of the map combine with the animated ones. A speed of 0.25
    // after 1 s plus an offset of 0.5 gives 0.75; scales 2 x 0.5 and 3 x 2 take the point (1, 1)
    // to (1, 6).
    const Case cases[] = {
        // Turning about (0.5, 0.5) moves the origin to (1, 0).
        {"quarter turn about the centre", {kHalfPi, 0.5f, 0.5f, 0, 0, 1, 1}, 0, 0, 1, 1, {1, 0.5f, 0}, {0.5f, 1, 0}, 1,
         0},
        {"translation speed", {0, 0, 0, 0.25f, -0.5f, 1, 1}, 0, 0, 1, 1, {0, 0, 0}, {0.25f, -0.5f, 0}, 0.25f, -0.5f},
        {"offset added", {0, 0, 0, 0.25f, 0, 1, 1}, 0.5f, 0.125f, 1, 1, {0, 0, 0}, {0.75f, 0.125f, 0}, 0.75f, 0.125f},
        {"scale times constant scale", {0, 0, 0, 0, 0, 2, 3}, 0, 0, 0.5f, 2, {1, 1, 0}, {1, 6, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        Clock(0);
        DiffuseMap map;
        // Updating an empty map must be harmless and must leave the texture transform switched
        // off.
        map.UpdateTransform();
        EXPECT_EQ(map.GetTextureTransformFlags(), 0u) << "no frames, no animation";
        AddFrames(map, 1);
        map.SetTexCoordOffset(c.offsetU, c.offsetV);
        map.SetTexCoordScale(c.scaleU, c.scaleV);
        map.SetTexCoordAnimation(c.animation, 0);
        // The flags change as soon as the animation is set, before UpdateTransform has run.
        EXPECT_EQ(map.GetTextureTransformFlags(), static_cast<unsigned>(D3DTTFF_COUNT2)) << c.what;
        Clock(1);
        // This read discards the mark left by the setup calls, so that the check after
        // UpdateTransform does not pass on their account.
        map.HasChanged();
        map.UpdateTransform();
        EXPECT_TRUE(map.HasChanged()) << c.what;
        const D3DXMATRIX& m = *map.GetTransformMatrix();
        EXPECT_NEAR(m._41, c.translationU, 1e-5) << c.what;
        EXPECT_NEAR(m._42, c.translationV, 1e-5) << c.what;
        // The translation stands in row three as well as row four. Direct3D's fixed function
        // extends a two-component coordinate with a 1 in the third place, so it picks the offset
        // up from row three.
        EXPECT_EQ(m._31, m._41) << c.what;
        EXPECT_EQ(m._32, m._42) << c.what;
        // Only the first two rows and the translation act on (u, v, 0, 1).
        const D3DXVECTOR2 uv(c.point.x * m._11 + c.point.y * m._21 + m._41, c.point.x * m._12 + c.point.y * m._22 + m._42);
        EXPECT_NEAR(uv.x, c.expected.x, 1e-5) << c.what;
        EXPECT_NEAR(uv.y, c.expected.y, 1e-5) << c.what;
    }
    TexCoordAnimation a{1, 2, 3, 4, 5, 6, 7};
    // Multiplying an animation scales its speeds alone: rotation 1 becomes 2 and V translation 5
    // becomes 10, while the centre (2) and the scale (7) keep their values.
    const TexCoordAnimation b = a * 2;
    EXPECT_EQ(b.rotationSpeed, 2);
    EXPECT_EQ(b.centreU, 2);
    EXPECT_EQ(b.translationSpeedV, 10);
    EXPECT_EQ(b.scaleV, 7);
}

// Names match exactly, including case and trailing blanks. A name that matches none gives 11, one
// past the last kind, so a caller using the result as an index has to check for it.
TEST(MapKinds, TypeNamesAndKinds)
{
    struct Case {
        const char* typeName;
        int id;
    };
    const Case cases[] = {{"Diffuse", 0},   {"Diffuse2", 1},     {"Diffuse3", 2},  {"Bump", 3},
                          {"Environment", 4}, {"Alpha", 5},      {"Light", 6},     {"DiffuseAlpha", 7},
                          {"EnvAlpha", 8},  {"Projection", 9},   {"Specular", 10}, {"diffuse", 11},
                          {"", 11},         {"Diffuse ", 11}};
    for (const Case& c : cases)
        EXPECT_EQ(MapKindFromTypeName(c.typeName), c.id) << c.typeName;
    EXPECT_EQ(DiffuseMap().GetKind(), 0);
    EXPECT_EQ(DiffuseAlphaMap().GetKind(), 7);
    EXPECT_EQ(LightMap().GetKind(), 6);
    EXPECT_EQ(AlphaMap().GetKind(), 5);
    // The alpha map takes its kind as a constructor argument: 8 is the kind the table above gives
    // for EnvAlpha, and without an argument it is 5.
    EXPECT_EQ(AlphaMap(8).GetKind(), 8);
    EXPECT_EQ(EnvironmentMap().GetKind(), 4);
    EXPECT_EQ(ProjectionMap().GetKind(), 9);
    DiffuseMap d;
    EXPECT_EQ(d.GetAlpha(), 255);
    d.SetAlpha(7);
    EXPECT_EQ(d.GetAlpha(), 7);
}

// FNV-1a xors a byte in before it multiplies. For "a" that is (0x811c9dc5 ^ 0x61) x 0x01000193,
// cut to 32 bits, which gives 0xe40c292c. Swapping the two steps would change the result.
TEST(CubeRegistry, NamesHashWithFnv1a)
{
    EXPECT_EQ(HashMapName(""), 0x811c9dc5u);
    EXPECT_EQ(HashMapName("a"), 0xe40c292cu);
    EXPECT_EQ(HashMapName("foobar"), 0xbf9cf968u);
    // The registry is shared by the whole process, so it is emptied before the test and again
    // after it; otherwise a later lookup could return the fake pointer.
    ClearCubeTextureRegistry();
    // No object lies at 0x40, so registering, finding and clearing must treat the cube as a plain
    // pointer and not touch its reference count.
    auto* cube = reinterpret_cast<IDirect3DCubeTexture9*>(uintptr_t(0x40));
    RegisterCubeTexture("sky.jpg", cube);
    EXPECT_EQ(FindCubeTexture("sky.jpg"), cube);
    // The lookup is case-sensitive: a name that differs in one capital is not found.
    EXPECT_EQ(FindCubeTexture("Sky.jpg"), nullptr);
    ClearCubeTextureRegistry();
}

// Loading from pack records against a real (null) device.
class MapLoading : public GraphicsTest {
protected:
    // The base class has to run first because it creates the device that the context stores.
    // Emptying the registry keeps an environment map from adopting a cube that an earlier test
    // registered.
    void SetUp() override
    {
        GraphicsTest::SetUp();
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        ClearCubeTextureRegistry();
        cache = std::make_unique<SceneTextureCache>();
        context.textureCache = cache.get();
        context.device = device;
    }
    // TearDown calls this before it counts the references left on the device. The maps go before
    // the cache their textures came through, and both must be gone by then or the leak checks
    // fail.
    void ReleaseTestObjects() override
    {
        maps.clear();
        cache.reset();
        ClearCubeTextureRegistry();
        // The modifier is a static pointer to an object owned by a test, so it must not stay set
        // when the test ends.
        Map::SetTextureSizeModifier(nullptr);
        // The path is empty unless the test called UseStorageDirectory; without that call there is
        // no disk to unregister and no directory to delete.
        if (storageDir.empty())
            return;
        Storage::CMainStorage::Instance()->RemoveStorage(&disk);
        std::filesystem::remove_all(storageDir);
    }

    // The table holds pointers into the pack, so it is rebuilt from the pack after each addition.
    // If a name is added twice, the later image wins.
    void AddImage(const std::string& name, const std::string& data)
    {
        ScenePack::TextureImage* image = pack.add_textureimage();
        image->set_name(name);
        image->set_data(data);
        images.clear();
        for (const ScenePack::TextureImage& i : pack.textureimage())
            images[i.name()] = &i;
    }
    // Builds a diffuse record. Width and height are left unset when 0, so a record without a size
    // can be told from one with a size.
    static ScenePack::TextureMap Record(const std::vector<std::string>& textures, int address = 0, int channel = 0,
                                        int width = 0, int height = 0)
    {
        ScenePack::TextureMap r;
        r.set_typename_("Diffuse");
        r.set_addressmodes(address);
        r.set_texcoordchannel(channel);
        if (width)
            r.set_width(width);
        if (height)
            r.set_height(height);
        for (const std::string& t : textures)
            r.add_texture(t);
        return r;
    }
    // The fixture owns the map; the returned pointer is valid until ReleaseTestObjects clears the
    // list.
    template <class T, class... A>
    T* NewMap(A... args)
    {
        maps.push_back(std::make_unique<T>(args...));
        return static_cast<T*>(maps.back().get());
    }
    // The cast is unchecked, so pass a plain 2D texture here, not a cube. If the query fails, the
    // zeroed description makes the size checks fail instead of reading garbage.
    static D3DSURFACE_DESC Desc(IDirect3DBaseTexture9* t)
    {
        D3DSURFACE_DESC d{};
        static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &d);
        return d;
    }
    // Reads the first texel of a face's top level and drops the alpha byte, so opaque and alpha
    // formats compare alike. It assumes 32-bit texels. On failure it returns 0, which is none of
    // the face colours used in these tests.
    uint32_t FaceTexel(IDirect3DCubeTexture9* cube, int face)
    {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &s), D3D_OK);
        D3DLOCKED_RECT r;
        uint32_t v = 0;
        if (s && s->LockRect(&r, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            std::memcpy(&v, r.pBits, 4);
            s->UnlockRect();
        }
        // GetCubeMapSurface hands out a reference. Keeping it would hold the cube alive and trip
        // the leak check.
        if (s)
            s->Release();
        return v & 0x00FFFFFF;
    }
    void UseStorageDirectory()
    {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's directory.
        storageDir = std::filesystem::temp_directory_path() / ("maps_storage_" + std::to_string(getpid()));
        std::filesystem::create_directories(storageDir);
        disk.SetRootDirectory(storageDir.c_str());
        // The main storage is given the address of the fixture's disk, which is why
        // ReleaseTestObjects removes it before the fixture is destroyed.
        Storage::CMainStorage::Instance()->AddStorage(&disk, true);
    }

    ScenePack::Scene pack;
    // Image lookup by name; the values point into pack, which therefore has to outlive it.
    MapImageTable images;
    std::unique_ptr<SceneTextureCache> cache;
    MapLoadContext context;
    std::vector<std::unique_ptr<Map>> maps;
    std::filesystem::path storageDir;
    Storage::CDiskStorage disk;
};

// With no texture names the prefix is not used either: the name is "Unloaded", not one starting
// with "pre". The map still reports a change, so its state is picked up once.
TEST_F(MapLoading, RecordWithoutTexturesIsUnloaded)
{
    DiffuseMap* map = NewMap<DiffuseMap>();
    map->LoadFromPack(Record({}), images, context, "pre");
    EXPECT_EQ(map->GetName(), "Unloaded");
    EXPECT_EQ(map->GetFrameCount(), 0u);
    EXPECT_EQ(map->GetCurrentTexture(), nullptr);
    EXPECT_EQ(map->GetTextureTransformFlags(), 0u);
    EXPECT_TRUE(map->HasChanged());
}

// Bits 2 and 3 hold the U mode and bits 4 and 5 the V mode, each as the Direct3D value less one.
// 0x28 is binary 10 10 00, so both fields are 2, which is clamp (3). The two lowest bits do not
// affect the modes, and bits above 15 are dropped from the stored value.
TEST_F(MapLoading, AddressBitsAndChannel)
{
    struct Case {
        int bits;
        D3DTEXTUREADDRESS u, v;
    };
    const Case cases[] = {
        {0, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},
        {0x04, D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP},
        {0x28, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP},
        {0x3C | 0x3, D3DTADDRESS_BORDER, D3DTADDRESS_BORDER},
        {0x10003 | 0x10, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR},
    };
    for (const Case& c : cases) {
        LightMap map;
        // The record lists no textures, so this also shows that address modes and channel are read
        // before or regardless of image loading.
        map.LoadFromPack(Record({}, c.bits, 3), images, context, "");
        EXPECT_EQ(map.GetAddressU(), c.u) << c.bits;
        EXPECT_EQ(map.GetAddressV(), c.v) << c.bits;
        EXPECT_EQ(map.GetAddressBits(), c.bits & 0xFFFF) << c.bits;
        EXPECT_EQ(map.GetType(), 3u);
    }
}

// The two images differ in size so that the width tells the source: 4 for the pack, 8 for the
// disk.
TEST_F(MapLoading, FramesFromPackAndStorageSharedThroughTheCache)
{
    UseStorageDirectory();
    const std::string onDisk = MakeTga(8, 8, 0xFF00FF00);
    FILE* f = std::fopen((storageDir / "disk.tga").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(onDisk.data(), 1, onDisk.size(), f);
    std::fclose(f);
    AddImage("a.tga", MakeTga(4, 4, 0xFFFF0000));

    const size_t mark = LogMark();
    DiffuseMap* first = NewMap<DiffuseMap>();
    // The map takes its name from the first texture listed. A file found in neither place is
    // logged and skipped, so later frames move up: disk.tga is third in the list but becomes frame
    // 1.
    first->LoadFromPack(Record({"a.tga", "missing.tga", "disk.tga"}), images, context, "");
    EXPECT_EQ(first->GetName(), "a.tga");
    ASSERT_EQ(first->GetFrameCount(), 2u) << "the missing frame is left out";
    EXPECT_EQ(Desc(first->GetFrames()[0]).Width, 4u);
    EXPECT_EQ(Desc(first->GetFrames()[1]).Width, 8u);
    EXPECT_TRUE(first->OwnTexturesLoaded());
    EXPECT_EQ(CountOf(LogSince(mark), "FAILED to find and load texture: missing.tga\n"), 1u);

    DiffuseMap* second = NewMap<DiffuseMap>();
    second->LoadFromPack(Record({"a.tga"}), images, context, "");
    // The cache returns the same texture object, and the second map reports that it did not load
    // its textures itself.
    EXPECT_EQ(second->GetFrames()[0], first->GetFrames()[0]);
    EXPECT_FALSE(second->OwnTexturesLoaded());

    AlphaMap* alpha = NewMap<AlphaMap>();
    alpha->LoadFromPack(Record({"a.tga"}), images, context, "");
    ASSERT_EQ(alpha->GetFrameCount(), 1u);
    EXPECT_NE(alpha->GetFrames()[0], first->GetFrames()[0]) << "another kind, another texture";

    DiffuseMap* prefixed = NewMap<DiffuseMap>();
    prefixed->LoadFromPack(Record({"a.tga"}), images, context, "x_");
    EXPECT_EQ(prefixed->GetName(), "x_a.tga");
    EXPECT_NE(prefixed->GetFrames()[0], first->GetFrames()[0]) << "the prefix is part of the key";
    // The four entries are a.tga and disk.tga as diffuse, a.tga as alpha, and x_a.tga. The missing
    // file leaves no entry behind.
    EXPECT_EQ(cache->GetCount(), 4u);
}

namespace {

// Ignores the name and the incoming size and answers with fixed numbers, so a test can force any
// size, including 0.
struct FixedSize : Map::CTextureSizeModifier {
    uint32_t width, height;
    FixedSize(uint32_t w, uint32_t h) : width(w), height(h) {}
    void ModifyTextureSize(const char*, uint32_t* w, uint32_t* h) override
    {
        *w = width;
        *h = height;
    }
};

}  // namespace

// The size comes from the record, then from the modifier if one is set. A width of 0 from either
// means the image's own size, 16 here.
TEST_F(MapLoading, SizeModifierAndZeroWidths)
{
    AddImage("a.tga", MakeTga(16, 16, 0xFF102030));
    struct Case {
        const char* what;
        int recordWidth;
        std::unique_ptr<FixedSize> modifier;
        UINT expectedWidth;
    };
    Case cases[] = {
        {"record size", 16, nullptr, 16},
        {"halved", 16, std::make_unique<FixedSize>(8, 8), 8},
        {"no record width", 0, nullptr, 16},
        {"modifier gives width 0", 16, std::make_unique<FixedSize>(0, 0), 16},
    };
    for (Case& c : cases) {
        // Each case needs its own cache. With a shared one, the "halved" case would be handed the
        // 16-texel texture loaded by the case before it.
        SceneTextureCache own;
        MapLoadContext ctx{&own, device};
        Map::SetTextureSizeModifier(c.modifier.get());
        DiffuseMap map;
        map.LoadFromPack(Record({"a.tga"}, 0, 0, c.recordWidth, c.recordWidth), images, ctx, "");
        // Reset before the assertion below, which can leave the function while the static pointer
        // still refers to a modifier in the local table.
        Map::SetTextureSizeModifier(nullptr);
        ASSERT_EQ(map.GetFrameCount(), 1u) << c.what;
        EXPECT_EQ(Desc(map.GetFrames()[0]).Width, c.expectedWidth) << c.what;
    }
}

// Combining yields one texture with the colour of the diffuse map and the alpha of the map's own
// image. The name joins both, diffuse first, so each pairing gets a name of its own.
TEST_F(MapLoading, CombineWithDiffuseKeepsOwnAlpha)
{
    AddImage("d.tga", MakeTga(4, 4, 0xFF112233));
    AddImage("a.bmp", MakeTga(4, 4, 0xFF808080));  // a colour image whose alpha is derived
    DiffuseMap* diffuse = NewMap<DiffuseMap>();
    diffuse->LoadFromPack(Record({"d.tga"}), images, context, "");
    DiffuseAlphaMap* combined = NewMap<DiffuseAlphaMap>();
    combined->LoadFromPackWithDiffuse(Record({"a.bmp"}), images, context, diffuse);
    EXPECT_EQ(combined->GetName(), "d.tgaa.bmp");
    ASSERT_EQ(combined->GetFrameCount(), 1u);
    auto* t = static_cast<IDirect3DTexture9*>(combined->GetFrames()[0]);
    D3DLOCKED_RECT r;
    ASSERT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t texel = 0;
    // The device may have picked a 16-bit format, where a texel is two bytes. The colour checks
    // run just for the 32-bit layout, where the channels can be read directly.
    std::memcpy(&texel, r.pBits, Desc(t).Format == D3DFMT_A8R8G8B8 ? 4 : 2);
    t->UnlockRect(0);
    if (Desc(t).Format == D3DFMT_A8R8G8B8) {
        EXPECT_EQ(texel & 0xFFFFFF, 0x112233u) << "colour of the diffuse map";
        EXPECT_NE(texel >> 24, 0xFFu) << "alpha derived from its own grey";
    }

    DiffuseMap* two = NewMap<DiffuseMap>();
    // The same texture added twice still counts as two frames, against one in the combined map.
    two->AddFrame(diffuse->GetFrames()[0]);
    two->AddFrame(diffuse->GetFrames()[0]);
    EXPECT_EQ(combined->CombineWithDiffuse(two), 2) << "different frame counts change nothing";
}

// With seven images, image 0 is the plain frame and images 1 to 6 are the faces. With six, images
// 0 to 5 are the faces and image 0 serves as the plain frame too, so face 2 shows image 3 in the
// first case and image 2 in the second.
TEST_F(MapLoading, EnvironmentCubeFromSevenAndSixImages)
{
    // Seven different colours, so a swapped or shifted face shows up as a wrong texel.
    const uint32_t colours[7] = {0x010101, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00};
    std::vector<std::string> names;
    for (int i = 0; i < 7; ++i) {
        names.push_back("e" + std::to_string(i) + ".tga");
        AddImage(names.back(), MakeTga(4, 4, 0xFF000000 | colours[i]));
    }
    struct Case {
        const char* what;
        size_t count;
        int firstFaceImage;
    };
    for (const Case& c : {Case{"seven", 7, 1}, Case{"six", 6, 0}}) {
        SceneTextureCache own;
        MapLoadContext ctx{&own, device};
        EnvironmentMap map;
        // Before it has a cube the map asks for coordinates generated from the normal; once the
        // cube is complete it switches to the reflection vector with three components.
        EXPECT_EQ(map.GetType(), static_cast<unsigned>(D3DTSS_TCI_CAMERASPACENORMAL));
        const std::vector<std::string> list(names.begin(), names.begin() + c.count);
        // The prefix differs per case and is part of the registry key. With equal prefixes the
        // six-image case would find the cube of the seven-image case and build none.
        map.LoadFromPack(Record(list), images, ctx, c.what);
        ASSERT_NE(map.GetCubeTexture(), nullptr) << c.what;
        EXPECT_TRUE(map.IsCubeComplete());
        EXPECT_EQ(map.GetFrameCount(), 1u) << c.what << ": image 0 is the plain frame";
        EXPECT_EQ(map.GetCurrentTexture(), map.GetCubeTexture());
        EXPECT_EQ(map.GetType(), static_cast<unsigned>(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
        EXPECT_EQ(map.GetTextureTransformFlags(), static_cast<unsigned>(D3DTTFF_COUNT3));
        for (int face = 0; face < 6; ++face)
            EXPECT_EQ(FaceTexel(map.GetCubeTexture(), face), colours[face + c.firstFaceImage])
                << c.what << " face " << face;
        EXPECT_EQ(FindCubeTexture(map.GetName()), map.GetCubeTexture()) << c.what;

        // A later environment map of the same key adopts the registered cube.
        EnvironmentMap later;
        later.LoadFromPack(Record(list), images, ctx, c.what);
        EXPECT_EQ(later.GetCubeTexture(), map.GetCubeTexture());
        EXPECT_EQ(later.GetFrameCount(), 1u) << "the rest of the names are not loaded";
        // A copy shares the cube object and does not build another one.
        EnvironmentMap copy(later);
        EXPECT_EQ(copy.GetCubeTexture(), map.GetCubeTexture());
    }
}

// One DDS file supplies all six faces, so no plain frame is made and the frame count stays 0. The
// cube is registered under the file name.
TEST_F(MapLoading, EnvironmentCubeFromADdsFile)
{
    const uint32_t colours[6] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00};
    AddImage("sky.dds", MakeDdsCube(4, colours));
    EnvironmentMap* map = NewMap<EnvironmentMap>();
    map->LoadFromPack(Record({"sky.dds"}), images, context, "");
    ASSERT_NE(map->GetCubeTexture(), nullptr);
    EXPECT_EQ(map->GetFrameCount(), 0u);
    EXPECT_EQ(FindCubeTexture("sky.dds"), map->GetCubeTexture());
    EXPECT_EQ(FaceTexel(map->GetCubeTexture(), 2), 0xFF0000u);
}

TEST_F(MapLoading, EnvironmentAndProjectionTransforms)
{
    EnvironmentMap sphere;
    sphere.UpdateTransform();
    // Maps a normal from -1..1 to 0..1 and turns V over, since texture V grows downwards: x = 1, y
    // = 1 becomes u = 0.5 + 0.5 = 1, v = 0.5 - 0.5 = 0.
    const D3DXMATRIX sphereMatrix(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
    EXPECT_TRUE(*sphere.GetTransformMatrix() == sphereMatrix);

    // With a cube: the inverse view rotation, no translation.
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    EnvironmentMap env;
    env.SetCubeTexture(cube);
    // The test gives up its own reference here; from now on the map keeps the cube alive.
    cube->Release();
    Camera camera("view");
    // The camera is placed away from the origin so that a translation left in the matrix would
    // show in the checks below.
    const float eye[3] = {5, 6, 7};
    camera.SetPosition(eye);
    EnvironmentMap::ViewCamera = &camera;
    env.UpdateTransform();
    // The camera is a local object, so the static pointer to it is cleared as soon as the update
    // is done.
    EnvironmentMap::ViewCamera = nullptr;
    const D3DXMATRIX& m = *env.GetTransformMatrix();
    EXPECT_NEAR(m._41, 0, 1e-6);
    EXPECT_NEAR(m._42, 0, 1e-6);
    // The view looks along world -Z; its view-space forward (0, 0, 1) maps
    // through the inverse view and the fixed turn to a unit vector.
    D3DXVECTOR3 forward(0, 0, 1), out;
    D3DXVec3TransformNormal(&out, &forward, &m);
    EXPECT_NEAR(D3DXVec3Length(&out), 1, 1e-5);

    // Projection: a projector at the view camera gives the screen mapping.
    ProjectionMap projection;
    // The matrix divides by twice the size: 0.5 / 100 = 0.005 and -0.5 / 50 = -0.01. With the 0.5
    // offset, x = 100 gives u = 1 and x = -100 gives u = 0.
    projection.SetProjectionSize(100, 50);
    ProjectionMap::Projector = &camera;
    ProjectionMap::ViewCamera = &camera;
    projection.UpdateTransform();
    ProjectionMap::Projector = ProjectionMap::ViewCamera = nullptr;
    const D3DXMATRIX& p = *projection.GetTransformMatrix();
    EXPECT_NEAR(p._11, 0.005f, 1e-6);
    EXPECT_NEAR(p._22, -0.01f, 1e-6);
    EXPECT_NEAR(p._41, 0.5f, 1e-6);
    EXPECT_NEAR(p._42, 0.5f, 1e-6);
}

// The format follows the kind of map and the extension of the name. The three images hold the same
// TGA bytes, so a difference between the rows cannot come from the image data.
TEST_F(MapLoading, FormatPerKindAndExtension)
{
    AddImage("x.tga", MakeTga(4, 4, 0x80FFFFFF));
    AddImage("x.png", MakeTga(4, 4, 0x80FFFFFF));
    AddImage("x.jpg", MakeTga(4, 4, 0x80FFFFFF));
    struct Case {
        const char* what;
        std::unique_ptr<Map> map;
        const char* name;
        D3DFORMAT expected;
        bool ownAlpha;  // the image's alpha stays
    };
    Case cases[] = {
        {"diffuse tga", std::make_unique<DiffuseMap>(), "x.tga", ChooseAlphaTextureFormat(device), true},
        {"diffuse png", std::make_unique<DiffuseMap>(), "x.png", ChooseAlphaTextureFormat(device), true},
        {"diffuse jpg", std::make_unique<DiffuseMap>(), "x.jpg", ChooseOpaqueTextureFormat(device), true},
        {"projection jpg", std::make_unique<ProjectionMap>(), "x.jpg", ChooseOpaqueTextureFormat(device), true},
        {"light tga", std::make_unique<LightMap>(), "x.tga", ChooseLightTextureFormat(device), true},
        {"alpha tga", std::make_unique<AlphaMap>(), "x.tga", ChooseAlphaTextureFormat(device), true},
        {"alpha jpg", std::make_unique<AlphaMap>(), "x.jpg", ChooseAlphaTextureFormat(device), false},
        {"diffuse-alpha jpg", std::make_unique<DiffuseAlphaMap>(), "x.jpg", ChooseDiffuseAlphaTextureFormat(device),
         false},
    };
    for (Case& c : cases) {
        // A separate cache per case makes each map load its own texture instead of receiving one
        // from an earlier row.
        SceneTextureCache own;
        MapLoadContext ctx{&own, device};
        c.map->LoadFromPack(Record({c.name}), images, ctx, "");
        ASSERT_EQ(c.map->GetFrameCount(), 1u) << c.what;
        auto* t = static_cast<IDirect3DTexture9*>(c.map->GetFrames()[0]);
        EXPECT_EQ(Desc(t).Format, c.expected) << c.what;
        // Other formats do not carry eight alpha bits in the top byte of a 32-bit texel, so the
        // alpha check applies to this layout alone.
        if (Desc(t).Format != D3DFMT_A8R8G8B8)
            continue;
        D3DLOCKED_RECT r;
        ASSERT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t texel;
        std::memcpy(&texel, r.pBits, 4);
        t->UnlockRect(0);
        // The source alpha is 0x80 and the colour is white, so the result tells the two paths
        // apart: 0x80 means the alpha was kept, 0xFF that it was computed from the colour.
        if (c.ownAlpha)
            EXPECT_EQ(texel >> 24, 0x80u) << c.what;
        else
            EXPECT_EQ(texel >> 24, 0xFFu) << c.what << ": alpha from the white colour";
    }
}
