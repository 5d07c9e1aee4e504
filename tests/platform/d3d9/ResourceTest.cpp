// Resources: creation rules per pool and usage, level counts, pitches of
// every format family, lock semantics, and reference counts that reach zero.
#include "D3D9Fixture.h"

#include <cstring>
#include <functional>

namespace {

using ResourceTest = D3D9Test;

TEST_F(ResourceTest, TextureCreationFollowsPoolUsageAndFormatRules)
{
    struct Case {
        UINT w, h, levels;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
        HRESULT expected;
        UINT levelCount;  // what GetLevelCount answers on success
    };
    // Asking for 0 levels means the whole chain, as long as the larger side needs: 256 halves
    // eight times to 1, giving 9 levels, and 64 gives 7. A texture that generates its own mipmaps
    // answers 1. Most refused rows change one thing in an otherwise acceptable request, such as
    // moving a render target from DEFAULT to MANAGED.
    const Case cases[] = {
        {256, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3D_OK, 9},  // full chain to 1x1
        {256, 64, 3, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, D3D_OK, 3},
        {64, 64, 0, D3DUSAGE_RENDERTARGET, D3DFMT_R16F, D3DPOOL_DEFAULT, D3D_OK, 7},
        {64, 64, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3D_OK, 1},
        {64, 64, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3D_OK, 1},
        {64, 64, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3D_OK, 1},
        {64, 64, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, D3D_OK, 1},
        {100, 60, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3D_OK, 1},  // conditional non-power-of-two
        {64, 64, 1, 0, D3DFMT_R8G8B8, D3DPOOL_SCRATCH, D3D_OK, 1},     // scratch takes any format
        {64, 64, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_DXT5, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL, 0},
        {64, 64, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {64, 64, 1, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {0, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {64, 64, 8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},  // 7 levels at most
        {8192, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {64, 64, 2, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
        {64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL(4), D3DERR_INVALIDCALL, 0},
    };
    for (const Case& c : cases) {
        // Starts as a bogus non-null value, so the null check below proves that a failed creation
        // writes null itself rather than leaving the variable alone.
        IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(1);
        EXPECT_EQ(device->CreateTexture(c.w, c.h, c.levels, c.usage, c.format, c.pool, &t, nullptr), c.expected)
            << c.w << "x" << c.h << " format " << c.format << " pool " << c.pool << " usage " << c.usage;
        if (c.expected != D3D_OK) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetLevelCount(), c.levelCount);
        D3DSURFACE_DESC d;
        // The last level has index count less one. It must repeat the texture's format and pool,
        // and the index equal to the count is refused a few lines down.
        ASSERT_EQ(t->GetLevelDesc(t->GetLevelCount() - 1, &d), D3D_OK);
        EXPECT_EQ(d.Format, c.format);
        EXPECT_EQ(d.Pool, c.pool);
        // A level describes itself as a surface even though the object that owns it reports the
        // texture type.
        EXPECT_EQ(d.Type, D3DRTYPE_SURFACE);
        EXPECT_EQ(t->GetLevelDesc(t->GetLevelCount(), &d), D3DERR_INVALIDCALL);
        EXPECT_EQ(t->GetType(), D3DRTYPE_TEXTURE);
        EXPECT_EQ(t->Release(), 0u);
    }
}

TEST_F(ResourceTest, LevelSizesHalveDownToOne)
{
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    // Width and height halve separately and stop at 1, so the height stays at 1 from the third
    // level while the width goes on. The larger side, 16, sets the count of 5.
    const UINT expected[][2] = {{16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
    ASSERT_EQ(t->GetLevelCount(), 5u);
    for (UINT l = 0; l < 5; ++l) {
        D3DSURFACE_DESC d;
        ASSERT_EQ(t->GetLevelDesc(l, &d), D3D_OK);
        EXPECT_EQ(d.Width, expected[l][0]) << l;
        EXPECT_EQ(d.Height, expected[l][1]) << l;
    }
    t->Release();
}

TEST_F(ResourceTest, PitchAndLockOffsetFollowTheFormat)
{
    // A texture width with the pitch it must have, and a rectangle (left, top, right, bottom) with
    // the byte offset at which its lock must start.
    struct Case {
        D3DFORMAT format;
        UINT width;
        INT pitch;
        RECT rect;
        size_t offset;  // of the rect's first byte from the level's start
    };
    // For plain formats the offset is top * pitch + left * pixel size: 3 * 40 + 2 * 4 = 128 in the
    // first row. Compressed formats count in blocks of 4x4: DXT1 at left 4, top 8 is block row 2
    // and block 1, so 2 * 32 + 8 = 72. A width of 6 takes two DXT3 blocks, hence the pitch of 32.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 10, 40, {2, 3, 4, 4}, 3 * 40 + 8},
        {D3DFMT_R5G6B5, 10, 20, {1, 1, 2, 2}, 20 + 2},
        {D3DFMT_L8, 10, 10, {5, 0, 6, 1}, 5},
        {D3DFMT_A16B16G16R16F, 4, 32, {1, 2, 2, 3}, 2 * 32 + 8},
        {D3DFMT_A32B32G32R32F, 4, 64, {3, 0, 4, 1}, 48},
        {D3DFMT_DXT1, 16, 32, {4, 8, 8, 12}, 2 * 32 + 8},    // 8-byte blocks, rows of blocks
        {D3DFMT_DXT5, 16, 64, {8, 4, 16, 8}, 64 + 32},       // 16-byte blocks
        {D3DFMT_DXT3, 6, 32, {4, 0, 6, 4}, 16},              // the edge may end a block
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = nullptr;
        // The scratch pool accepts each of these formats and can be locked, so no pool or usage
        // rule gets in the way. The height of 16 is a multiple of the block height.
        ASSERT_EQ(device->CreateTexture(c.width, 16, 1, 0, c.format, D3DPOOL_SCRATCH, &t, nullptr), D3D_OK) << c.format;
        D3DLOCKED_RECT whole, part;
        ASSERT_EQ(t->LockRect(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(whole.Pitch, c.pitch) << "format " << c.format;
        // The whole level must be unlocked before the rectangle is locked, because a level takes
        // one lock at a time. The first address is kept merely for the subtraction below, which
        // relies on both locks giving out the same memory.
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
        ASSERT_EQ(t->LockRect(0, &part, &c.rect, 0), D3D_OK) << "format " << c.format;
        EXPECT_EQ(static_cast<BYTE*>(part.pBits) - static_cast<BYTE*>(whole.pBits), ptrdiff_t(c.offset))
            << "format " << c.format;
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
        t->Release();
    }
}

TEST_F(ResourceTest, LockRulesDependOnPoolUsageAndState)
{
    IDirect3DTexture9 *managed = nullptr, *plainDefault = nullptr, *dynamic = nullptr, *target = nullptr,
                      *dxt = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plainDefault, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamic, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
    // For the 8x8 textures: the first rectangle starts and ends on block borders, the second has
    // its right edge at 9, one past the width, the third has equal left and right, and the last
    // starts inside a block at 1.
    const RECT inside{0, 0, 4, 4}, outside{4, 4, 9, 8}, empty{2, 2, 2, 4}, unaligned{1, 0, 4, 4};
    struct Case {
        const char* name;
        IDirect3DTexture9* texture;
        const RECT* rect;
        DWORD flags;
        HRESULT expected;
    };
    // In the default pool a texture needs the DYNAMIC usage to be locked, and a render target
    // cannot be locked. Discarding the contents and asking to read them contradict each other, so
    // that pair fails even on the dynamic texture.
    const Case cases[] = {
        {"managed", managed, nullptr, 0, D3D_OK},
        {"managed read-only", managed, &inside, D3DLOCK_READONLY, D3D_OK},
        {"default without DYNAMIC", plainDefault, nullptr, 0, D3DERR_INVALIDCALL},
        {"dynamic discard", dynamic, nullptr, D3DLOCK_DISCARD, D3D_OK},
        {"render target", target, nullptr, 0, D3DERR_INVALIDCALL},
        {"discard and read-only", dynamic, nullptr, D3DLOCK_DISCARD | D3DLOCK_READONLY, D3DERR_INVALIDCALL},
        {"rect past the edge", managed, &outside, 0, D3DERR_INVALIDCALL},
        {"empty rect", managed, &empty, 0, D3DERR_INVALIDCALL},
        {"DXT aligned", dxt, &inside, 0, D3D_OK},
        {"DXT not block aligned", dxt, &unaligned, 0, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(c.texture->LockRect(0, &lr, c.rect, c.flags), c.expected) << c.name;
        // Each successful lock is undone at once. Several rows use the same texture, and a lock
        // left open would make the next row fail for the wrong reason.
        if (c.expected == D3D_OK) {
            EXPECT_NE(lr.pBits, nullptr) << c.name;
            EXPECT_EQ(c.texture->UnlockRect(0), D3D_OK) << c.name;
        }
    }
    // Nested locks of one level fail; unlocking twice fails.
    D3DLOCKED_RECT lr;
    ASSERT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    // The refused second lock must not disturb the first: one unlock still succeeds and the next
    // finds nothing locked.
    EXPECT_EQ(managed->UnlockRect(0), D3D_OK);
    EXPECT_EQ(managed->UnlockRect(0), D3DERR_INVALIDCALL);
    // The texture was made with one level, so level 1 does not exist.
    EXPECT_EQ(managed->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    for (IDirect3DTexture9* t : {managed, plainDefault, dynamic, target, dxt})
        t->Release();
}

TEST_F(ResourceTest, LockedMemoryPersistsAndIsSharedWithTheLevelSurface)
{
    IDirect3DTexture9* t = nullptr;
    // Two levels, 4x4 and 2x2. The test uses the second one so that a mix-up with the top level
    // would show.
    ASSERT_EQ(device->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(1, &lr, nullptr, 0), D3D_OK);
    // In the 2x2 level, with a pitch of 8 bytes, DWORD 3 is the second pixel of the second row.
    static_cast<DWORD*>(lr.pBits)[3] = 0xcafe1234;
    ASSERT_EQ(t->UnlockRect(1), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(1, &level), D3D_OK);
    // The value was written through the texture and is read through the surface, so both have to
    // reach the same memory and not a copy.
    ASSERT_EQ(level->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[3], 0xcafe1234u);
    // The level is locked through either interface.
    EXPECT_EQ(t->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    // The lock was taken through the surface and is ended there; the refused attempt through the
    // texture left it untouched.
    ASSERT_EQ(level->UnlockRect(), D3D_OK);
    level->Release();
    t->Release();
}

TEST_F(ResourceTest, LevelSurfacesShareTheTexturesReferenceCount)
{
    IDirect3DTexture9* t = nullptr;
    // An 8x8 texture with a full chain has levels 8, 4, 2 and 1 wide, which is why level 2 reports
    // a width of 2 below.
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    EXPECT_EQ(RefCount(t), 1u);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(2, &s), D3D_OK);
    // The level has no count of its own: handing it out raised the texture's count from 1 to 2.
    EXPECT_EQ(RefCount(t), 2u);
    IDirect3DTexture9* container = nullptr;
    ASSERT_EQ(s->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(&container)), D3D_OK);
    EXPECT_EQ(container, t);
    // GetContainer added a reference. Giving it back returns the count to 2, which the next check
    // depends on.
    container->Release();
    EXPECT_EQ(t->Release(), 1u);  // the surface keeps the texture
    D3DSURFACE_DESC d;
    EXPECT_EQ(s->GetDesc(&d), D3D_OK);
    EXPECT_EQ(d.Width, 2u);
    // The last reference is held through the surface, so this call frees the texture along with
    // its levels.
    EXPECT_EQ(s->Release(), 0u);
}

TEST_F(ResourceTest, ResourcesHoldTheDeviceAndQueryInterfaceAnswersTheirKinds)
{
    // The device's count at this point depends on the fixture, so the test compares against it
    // instead of a fixed number.
    const ULONG before = RefCount(device);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    // A texture holds one reference on its device, which keeps the device from going away before
    // its resources.
    EXPECT_EQ(RefCount(device), before + 1);
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(t->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, device);
    owner->Release();

    void* p = nullptr;
    EXPECT_EQ(t->QueryInterface(IID_IDirect3DBaseTexture9, &p), S_OK);
    // The base interface is the same object seen through its base class, so the pointers must
    // agree.
    EXPECT_EQ(p, static_cast<IDirect3DBaseTexture9*>(t));
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(t->QueryInterface(IID_IDirect3DResource9, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(t->QueryInterface(IID_IDirect3DCubeTexture9, &p), E_NOINTERFACE);
    // The variable still held the address from the query before. A failed query has to clear it,
    // or a caller could release that address a second time.
    EXPECT_EQ(p, nullptr);

    // Bound but released: alive until unbound, without showing in counts.
    ASSERT_EQ(device->SetTexture(0, t), D3D_OK);
    // Release answers 0 because the binding is not part of the public count, yet the object stays.
    // From here the test no longer calls through t; the device's binding is what keeps it.
    EXPECT_EQ(t->Release(), 0u);
    // Taken after the Release and before the unbinding, so the drop of 2 is the work of the
    // unbinding alone.
    const long live = d3d9_test::LiveObjectCount();
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    EXPECT_EQ(d3d9_test::LiveObjectCount(), live - 2);  // the texture and its one level
    // The texture's hold on the device went with the texture, not with its Release.
    EXPECT_EQ(RefCount(device), before);
}

// A level bound as the render target holds its texture as Direct3D 9 does:
// the texture released, the level still draws and describes itself.
TEST_F(ResourceTest, ALevelBoundAsTheTargetKeepsItsTextureAlive)
{
    // Kept for the whole test, because binding it again at the end of each round is what lets go
    // of the level.
    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
    struct Case {
        const char* name;
        bool cube;
        // One for the texture plus one for each level: 1 + 3 = 4 for the plain texture and 1 + 6 *
        // 3 = 19 for the cube, whose levels exist once per face.
        long objects;  // the texture and its levels
    };
    for (const Case& c : {Case{"texture", false, 1 + 3}, Case{"cube", true, 1 + 6 * 3}}) {
        SCOPED_TRACE(c.name);
        // The common base type lets both kinds go through the same checks after their different
        // creation.
        IDirect3DBaseTexture9* texture = nullptr;
        IDirect3DSurface9* level = nullptr;
        if (c.cube) {
            IDirect3DCubeTexture9* cube = nullptr;
            ASSERT_EQ(device->CreateCubeTexture(16, 3, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube,
                                                nullptr),
                      D3D_OK);
            // A face other than the first and a level other than the top, so the binding must keep
            // the whole cube alive and not just its first surface.
            ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 1, &level), D3D_OK);
            texture = cube;
        } else {
            IDirect3DTexture9* t = nullptr;
            ASSERT_EQ(
                device->CreateTexture(16, 16, 3, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
                D3D_OK);
            ASSERT_EQ(t->GetSurfaceLevel(1, &level), D3D_OK);
            texture = t;
        }
        ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
        const long live = d3d9_test::LiveObjectCount();
        // The level goes before the texture. They share one count, so in the other order the
        // texture's Release would answer 1.
        level->Release();
        EXPECT_EQ(texture->Release(), 0u);
        EXPECT_EQ(d3d9_test::LiveObjectCount(), live) << "released while bound";
        IDirect3DSurface9* target = nullptr;
        // After the releases, the target is reached through the device rather than the old
        // pointers. Its width of 8 is level 1 of a texture 16 wide.
        ASSERT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
        D3DSURFACE_DESC desc{};
        EXPECT_EQ(target->GetDesc(&desc), D3D_OK);
        EXPECT_EQ(desc.Width, 8u);
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
        // This reference must be returned before the target is changed. Otherwise it would keep
        // the texture alive and the live count would not fall.
        target->Release();
        // Replacing the target ends the last hold, and the texture goes with all its levels: 4
        // objects in the first round, 19 in the second.
        ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
        EXPECT_EQ(d3d9_test::LiveObjectCount(), live - c.objects);
    }
    backBuffer->Release();
}

TEST_F(ResourceTest, CubeFacesAreSeparateSurfaces)
{
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    // An edge of 16 with a full chain gives 16, 8, 4, 2 and 1.
    EXPECT_EQ(cube->GetLevelCount(), 5u);
    EXPECT_EQ(device->CreateCubeTexture(12, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    IDirect3DCubeTexture9* bad = nullptr;
    // Asked again with a valid output pointer, so the edge of 12 alone must cause the refusal.
    // Cubes need a power of two here, unlike the 100x60 texture with one level accepted above.
    EXPECT_EQ(device->CreateCubeTexture(12, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bad, nullptr), D3DERR_INVALIDCALL);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0), D3D_OK);
        // Each face gets a value of its own. If two faces shared memory, the later write would
        // replace the earlier one.
        static_cast<DWORD*>(lr.pBits)[0] = 0x100u + face;
        ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES(face), 0), D3D_OK);
    }
    // Faces are numbered 0 to 5, so 6 is past the last.
    EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(6), 0, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
    IDirect3DSurface9* negY = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, &negY), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(negY->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Negative Y is face 3, so it must hold 0x100 + 3. Faces 4 and 5 were written afterwards and
    // must not have touched it.
    EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[0], 0x103u);
    negY->UnlockRect();
    // The face surface counts on the cube, so it has to be released for the cube's own Release to
    // answer 0.
    negY->Release();
    EXPECT_EQ(cube->Release(), 0u);
}

TEST_F(ResourceTest, BuffersLockRangesAndNest)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    // Position and normal take 12 bytes each and the two texture coordinate pairs 8 each, which
    // makes 40.
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;  // 0x212: 40 bytes
    // 39 bytes cannot hold a single vertex of this format. The next two calls pass no format, so
    // there the pool and the usage decide: no vertex buffers in SCRATCH and no dynamic ones in
    // MANAGED.
    EXPECT_EQ(device->CreateVertexBuffer(39, 0, fvf, D3DPOOL_MANAGED, &vb, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexBuffer(400, 0, 0, D3DPOOL_SCRATCH, &vb, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexBuffer(400, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, &vb, nullptr), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateVertexBuffer(400, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, fvf, D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    D3DVERTEXBUFFER_DESC desc;
    ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Size, 400u);
    EXPECT_EQ(desc.FVF, fvf);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);

    // Offset and size are in bytes, and the range must end within the 400 of the buffer.
    struct Case { UINT offset, size; DWORD flags; HRESULT expected; };
    // A size of 0 means up to the end. 40 + 360 = 400 just fits and 360 + 41 = 401 does not.
    // Offset 400 with size 0 is an empty range at the end and is allowed, while 401 starts beyond
    // it.
    const Case cases[] = {
        {0, 0, 0, D3D_OK},            // whole buffer
        {40, 360, D3DLOCK_DISCARD, D3D_OK},
        {400, 0, 0, D3D_OK},          // empty tail
        {360, 41, 0, D3DERR_INVALIDCALL},
        {401, 0, 0, D3DERR_INVALIDCALL},
        {0, 0, D3DLOCK_DISCARD | D3DLOCK_READONLY, D3DERR_INVALIDCALL},
    };
    BYTE* base = nullptr;
    // The address of the whole buffer, against which the loop measures the partial locks. The
    // DISCARD row is included, so a discard must not move the memory.
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&base), 0), D3D_OK);
    vb->Unlock();
    for (const Case& c : cases) {
        void* p = nullptr;
        EXPECT_EQ(vb->Lock(c.offset, c.size, &p, c.flags), c.expected) << c.offset << "+" << c.size;
        // A refused lock must not be unlocked, since that call would fail too.
        if (c.expected == D3D_OK) {
            EXPECT_EQ(static_cast<BYTE*>(p), base + c.offset);
            EXPECT_EQ(vb->Unlock(), D3D_OK);
        }
    }
    void *a, *b;
    // Locks on a buffer are counted, unlike those on a texture level: two locks take two unlocks,
    // and the third unlock is refused.
    ASSERT_EQ(vb->Lock(0, 0, &a, 0), D3D_OK);
    ASSERT_EQ(vb->Lock(0, 0, &b, D3DLOCK_NOOVERWRITE), D3D_OK);  // buffers nest
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    vb->Release();

    IDirect3DIndexBuffer9* ib = nullptr;
    // An index buffer takes index formats, not colour formats. The refusal is followed by a valid
    // buffer of 720000 bytes, which is 180000 indices of 32 bits.
    EXPECT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateIndexBuffer(720000, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    D3DINDEXBUFFER_DESC idesc;
    ASSERT_EQ(ib->GetDesc(&idesc), D3D_OK);
    EXPECT_EQ(idesc.Format, D3DFMT_INDEX32);
    EXPECT_EQ(idesc.Size, 720000u);
    ib->Release();
}

TEST_F(ResourceTest, SurfacesByKind)
{
    // One way to make a surface, whether it succeeds, and whether the result can then be locked.
    // Refused rows carry false, which is not looked at.
    struct Case {
        const char* name;
        HRESULT (*make)(IDirect3DDevice9*, IDirect3DSurface9**);
        HRESULT expected;
        bool lockable;
    };
    // What decides about locking differs by kind. A render target has an argument for it, a depth
    // surface needs a lockable format such as D16_LOCKABLE, and a plain surface can be locked even
    // in the DEFAULT pool.
    const Case cases[] = {
        {"lockable target", [](IDirect3DDevice9* d, IDirect3DSurface9** s) {
             return d->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, s, nullptr); },
         D3D_OK, true},
        {"target", [](IDirect3DDevice9* d, IDirect3DSurface9** s) {
             return d->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, s, nullptr); },
         D3D_OK, false},
        {"multisampled lockable target", [](IDirect3DDevice9* d, IDirect3DSurface9** s) {
             return d->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONMASKABLE, 0, TRUE, s, nullptr); },
         D3DERR_INVALIDCALL, false},
        {"DXT target", [](IDirect3DDevice9* d, IDirect3DSurface9** s) {
             return d->CreateRenderTarget(16, 16, D3DFMT_DXT1, D3DMULTISAMPLE_NONE, 0, FALSE, s, nullptr); },
         D3DERR_INVALIDCALL, false},
        {"D24S8 depth", [](IDirect3DDevice9* d, IDirect3DSurface9** s) {
             // The TRUE here is the discard argument of a depth surface, not a request for
             // locking, so the surface still refuses a lock.
             return d->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, s, nullptr); },
         D3D_OK, false},
        {"lockable D16 depth", [](IDirect3DDevice9* d, IDirect3DSurface9** s) {
             // Discard is FALSE here, and the surface can be locked because of its format.
             return d->CreateDepthStencilSurface(16, 16, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, s, nullptr); },
         D3D_OK, true},
        {"D24X4S4 depth (not on this adapter)", [](IDirect3DDevice9* d, IDirect3DSurface9** s) {
             return d->CreateDepthStencilSurface(16, 16, D3DFMT_D24X4S4, D3DMULTISAMPLE_NONE, 0, FALSE, s, nullptr); },
         D3DERR_INVALIDCALL, false},
        {"scratch plain", [](IDirect3DDevice9* d, IDirect3DSurface9** s) {
             return d->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, s, nullptr); },
         D3D_OK, true},
        {"default plain", [](IDirect3DDevice9* d, IDirect3DSurface9** s) {
             return d->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, s, nullptr); },
         D3D_OK, true},
        {"managed plain", [](IDirect3DDevice9* d, IDirect3DSurface9** s) {
             return d->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, s, nullptr); },
         D3DERR_INVALIDCALL, false},
    };
    for (const Case& c : cases) {
        IDirect3DSurface9* s = nullptr;
        ASSERT_EQ(c.make(device, &s), c.expected) << c.name;
        // A refused creation leaves the pointer at null, so there is nothing to lock or release.
        if (!s)
            continue;
        D3DLOCKED_RECT lr;
        const HRESULT hr = s->LockRect(&lr, nullptr, 0);
        EXPECT_EQ(hr, c.lockable ? D3D_OK : D3DERR_INVALIDCALL) << c.name;
        // Unlocks just what was locked, so the Release below meets the surface in its normal
        // state.
        if (SUCCEEDED(hr))
            s->UnlockRect();
        EXPECT_EQ(s->Release(), 0u) << c.name;
    }
}

TEST_F(ResourceTest, DefaultPoolMemoryIsChargedAndRefunded)
{
    // Whole megabytes, as the device reports them; each kind made in DEFAULT
    // and in MANAGED (or SYSTEMMEM) and released again.
    struct Case {
        const char* name;
        // Returns the resource as IUnknown, so the loop can release three different kinds in one
        // way. If creation fails the pointer stays null, which the loop checks before it looks at
        // the memory.
        std::function<IUnknown*(IDirect3DDevice9*, D3DPOOL)> make;
        UINT bytes;
    };
    const Case cases[] = {
        {"texture",
         [](IDirect3DDevice9* d, D3DPOOL pool) -> IUnknown* {
             IDirect3DTexture9* t = nullptr;
             // 1024 * 1024 pixels of 4 bytes are 4 MiB, the 4u << 20 of this row.
             d->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, pool, &t, nullptr);
             return t;
         },
         4u << 20},
        {"vertex buffer",
         [](IDirect3DDevice9* d, D3DPOOL pool) -> IUnknown* {
             IDirect3DVertexBuffer9* vb = nullptr;
             d->CreateVertexBuffer(2u << 20, D3DUSAGE_WRITEONLY, D3DFVF_XYZ, pool, &vb, nullptr);
             return vb;
         },
         2u << 20},
        {"index buffer",
         [](IDirect3DDevice9* d, D3DPOOL pool) -> IUnknown* {
             IDirect3DIndexBuffer9* ib = nullptr;
             d->CreateIndexBuffer(3u << 20, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, pool, &ib, nullptr);
             return ib;
         },
         3u << 20},
    };
    for (const Case& c : cases) {
        // Read anew for each row, so a row is measured on its own.
        const UINT before = device->GetAvailableTextureMem();
        IUnknown* inVideo = c.make(device, D3DPOOL_DEFAULT);
        ASSERT_NE(inVideo, nullptr) << c.name;
        // The DEFAULT copy is charged in full at creation.
        EXPECT_EQ(device->GetAvailableTextureMem(), before - c.bytes) << c.name;
        IUnknown* inSystem = c.make(device, D3DPOOL_MANAGED);
        ASSERT_NE(inSystem, nullptr) << c.name;
        // Both copies are alive now, and the figure is the same as before the second was made: a
        // MANAGED resource costs no video memory.
        EXPECT_EQ(device->GetAvailableTextureMem(), before - c.bytes) << c.name;
        inSystem->Release();
        inVideo->Release();
        // Releasing both must give back exactly what the first took. A refund for the MANAGED copy
        // as well would push the figure above the start.
        EXPECT_EQ(device->GetAvailableTextureMem(), before) << c.name;
    }
}

TEST(ResourceMemory, DefaultPoolCreationFailsWhenVideoMemoryRunsOut)
{
    d3d9_test::Adapter small = d3d9_test::DefaultAdapter();
    // 1 MiB, exactly the size of the texture below: 512 * 512 * 4 = 1048576 bytes. The request has
    // to fail at that size already.
    small.videoMemoryBytes = 1u << 20;
    // The device is created after this, so that it works with the small adapter's memory limit.
    d3d9_test::SetAdapters({small});
    d3d9_test::SetBackend("null");
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = WindowedParams(16, 16);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(512, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(t, nullptr);
    // The same texture is accepted in MANAGED, which is not charged against video memory. This
    // shows that the size itself was not the objection.
    ASSERT_EQ(device->CreateTexture(512, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    t->Release();
    // The device goes before the factory it holds. The live count and the reset that follow are
    // written out because this test uses no fixture.
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_EQ(d3d9_test::LiveObjectCount(), 0);
    d3d9_test::ResetAdapters();
}

TEST_F(ResourceTest, ShadersKeepTheirCodeAndDeclarationsTheirElements)
{
    // vs_1_1: dcl_position v0; mov oPos, v0; a comment block; end.
    const DWORD vs[] = {D3DVS_VERSION(1, 1), 0x0000001f, 0x80000000, 0x900f0000, 0x0002fffe, 0x11111111,
                        0x22222222, 0x00000001, 0xc00f0000, 0x90e40000, 0x0000ffff};
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device->CreateVertexShader(vs, &shader), D3D_OK);
    UINT size = 0;
    ASSERT_EQ(shader->GetFunction(nullptr, &size), D3D_OK);
    // Eleven DWORDs make 44 bytes, the comment block and the end token included. The word
    // 0x0002fffe has its length of 2 in the upper half, so the two words after it must be passed
    // over and not read as instructions.
    EXPECT_EQ(size, sizeof vs);
    // GetFunction speaks in bytes while the vector holds DWORDs, hence the division by 4. The
    // first call with a null buffer gave the size, and the second copies the code.
    std::vector<DWORD> back(size / 4);
    ASSERT_EQ(shader->GetFunction(back.data(), &size), D3D_OK);
    EXPECT_EQ(std::memcmp(back.data(), vs, sizeof vs), 0);
    shader->Release();

    const DWORD ps[] = {D3DPS_VERSION(2, 0), 0x0000ffff};
    IDirect3DVertexShader9* wrongKind = nullptr;
    // The first word of the code tells its kind and version, so a pixel shader is refused here.
    // The next case has the right kind, but version 4.0 is too high.
    EXPECT_EQ(device->CreateVertexShader(ps, &wrongKind), D3DERR_INVALIDCALL);
    const DWORD vs4[] = {D3DVS_VERSION(4, 0), 0x0000ffff};
    EXPECT_EQ(device->CreateVertexShader(vs4, &wrongKind), D3DERR_INVALIDCALL);

    // Offsets add up within a stream: two FLOAT3 of 12 bytes place the texture coordinates at 24.
    // The fourth element starts again at 0 in stream 1 and uses index 1, since the same usage and
    // index may not appear twice.
    const D3DVERTEXELEMENT9 leaves[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {1, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(leaves, &decl), D3D_OK);
    UINT count = 0;
    // The same two steps as for the shader, except that the count is in elements and not in bytes.
    ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
    EXPECT_EQ(count, 5u);  // with the end marker
    D3DVERTEXELEMENT9 got[5];
    ASSERT_EQ(decl->GetDeclaration(got, &count), D3D_OK);
    EXPECT_EQ(got[3].Stream, 1);
    // The end marker is copied out too; stream 0xff is how it is recognised.
    EXPECT_EQ(got[4].Stream, 0xff);
    ASSERT_EQ(device->SetVertexDeclaration(decl), D3D_OK);
    // Starts at 1 so that the 0 must come from the call: a declaration set directly has no
    // matching vertex format code.
    DWORD fvf = 1;
    ASSERT_EQ(device->GetFVF(&fvf), D3D_OK);
    EXPECT_EQ(fvf, 0u);
    decl->Release();  // still bound: the device keeps it alive
    IDirect3DVertexDeclaration9* bound = nullptr;
    ASSERT_EQ(device->GetVertexDeclaration(&bound), D3D_OK);
    // The pointer is compared by value after its own reference was given back; the binding is what
    // kept the object in existence.
    EXPECT_EQ(bound, decl);
    bound->Release();
    // Setting a vertex format replaces the bound declaration, so the device lets go of the one
    // made here.
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);

    // Both elements claim position 0. Their offsets do not overlap, so the repeated usage and
    // index is what gets refused.
    const D3DVERTEXELEMENT9 duplicate[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    // An offset of 2 is not a multiple of 4, which is enough to refuse an otherwise valid
    // declaration.
    const D3DVERTEXELEMENT9 misaligned[] = {
        {0, 2, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    for (const D3DVERTEXELEMENT9* bad : {duplicate, misaligned}) {
        IDirect3DVertexDeclaration9* d = nullptr;
        EXPECT_EQ(device->CreateVertexDeclaration(bad, &d), D3DERR_INVALIDCALL);
        EXPECT_EQ(d, nullptr);
    }
}

}  // namespace
