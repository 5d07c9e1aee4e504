// Scene texture cache: keys by name and kind, one release per texture.
#include "Scene/SceneTextureCache.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A texture that only counts its references.
class FakeTexture : public IDirect3DBaseTexture9 {
public:
    // Calls the cache tests have no use for return an error or a fixed value, just enough to make
    // the class concrete.
    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    // Counts without deleting, because the fakes live on the test's stack and are read after the
    // cache has gone.
    STDMETHOD_(ULONG, Release)() override
    {
        ++releases;
        return --refs;
    }
    STDMETHOD(GetDevice)(IDirect3DDevice9**) override { return E_NOTIMPL; }
    STDMETHOD(SetPrivateData)(REFGUID, const void*, DWORD, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetPrivateData)(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(FreePrivateData)(REFGUID) override { return E_NOTIMPL; }
    STDMETHOD_(DWORD, SetPriority)(DWORD) override { return 0; }
    STDMETHOD_(DWORD, GetPriority)() override { return 0; }
    STDMETHOD_(void, PreLoad)() override {}
    STDMETHOD_(D3DRESOURCETYPE, GetType)() override { return D3DRTYPE_TEXTURE; }
    STDMETHOD_(DWORD, SetLOD)(DWORD) override { return 0; }
    STDMETHOD_(DWORD, GetLOD)() override { return 0; }
    STDMETHOD_(DWORD, GetLevelCount)() override { return 1; }
    STDMETHOD(SetAutoGenFilterType)(D3DTEXTUREFILTERTYPE) override { return E_NOTIMPL; }
    STDMETHOD_(D3DTEXTUREFILTERTYPE, GetAutoGenFilterType)() override { return D3DTEXF_LINEAR; }
    STDMETHOD_(void, GenerateMipSubLevels)() override {}

    // Starts with the creator's reference, as a new texture does. AddTexture hands that one over
    // to the cache.
    ULONG refs = 1;
    int releases = 0;
};

// The same file name under kinds 0 and 6 gives two entries, and names are compared with case. The
// fakes are declared outside the inner block so that they outlive the cache whose destructor
// releases them.
TEST(SceneTextureCache, KeyIsNameAndKind)
{
    FakeTexture diffuse, light;
    {
        SceneTextureCache cache;
        cache.AddTexture("rock.dds", 0, &diffuse);
        EXPECT_EQ(cache.FindTexture("rock.dds", 0), &diffuse);
        EXPECT_EQ(cache.FindTexture("rock.dds", 6), nullptr);
        EXPECT_EQ(cache.FindTexture("Rock.dds", 0), nullptr);
        cache.AddTexture("rock.dds", 6, &light);
        EXPECT_EQ(cache.FindTexture("rock.dds", 6), &light);
        EXPECT_EQ(cache.GetCount(), 2u);
    }
    EXPECT_EQ(diffuse.releases, 1);
    EXPECT_EQ(light.releases, 1);
}

// Lookups lend the pointer without adding a reference, so the single reference handed over is
// matched by a single release.
TEST(SceneTextureCache, SharedTextureReleasedOnceWhenCacheDies)
{
    FakeTexture shared;
    {
        SceneTextureCache cache;
        cache.AddTexture("grass.dds", 0, &shared);
        // Two more materials find it and take no reference.
        EXPECT_EQ(cache.FindTexture("grass.dds", 0), &shared);
        EXPECT_EQ(cache.FindTexture("grass.dds", 0), &shared);
        // Treating this as a replacement and releasing the old pointer would drop the count to 0
        // while the texture is still stored, and the cache's end would release it a second time.
        cache.AddTexture("grass.dds", 0, &shared);  // the same texture again: still one reference
    }
    EXPECT_EQ(shared.releases, 1);
    EXPECT_EQ(shared.refs, 0u);
}

TEST(SceneTextureCache, OverwrittenTextureIsReleased)
{
    FakeTexture first, second;
    {
        SceneTextureCache cache;
        cache.AddTexture("sky.dds", 4, &first);
        cache.AddTexture("sky.dds", 4, &second);
        // The replaced texture is released at once, not when the cache ends. The second check
        // after the block shows that it is not released again.
        EXPECT_EQ(first.releases, 1);
        EXPECT_EQ(cache.FindTexture("sky.dds", 4), &second);
    }
    EXPECT_EQ(first.releases, 1);
    // The replacement is released by the cache's end.
    EXPECT_EQ(second.releases, 1);
}

}  // namespace
