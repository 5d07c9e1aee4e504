// The water's gl tests: a scene fixture on the gl backend with one-colour
// textures (released with the test) and the shipped effect sources read from
// storage.
#pragma once
#include <d3d9.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "NatureGlFixture.h"
#include "Storage/Storage.h"

// The tests choose their frame sizes.
class WaterGlTest : public GlSceneTest<128> {
protected:
    void ReleaseTestObjects() override
    {
        // The list holds one reference per texture. It is emptied afterwards so that a second call
        // releases nothing twice, and it goes before the base class lets its own objects go.
        for (IDirect3DBaseTexture9* t : textures)
            t->Release();
        textures.clear();
        SceneTest::ReleaseTestObjects();
    }
    // Writes a 4x4 block of 32-bit texels. Each row starts at y * Pitch bytes, because a locked
    // row may be longer than its 16 bytes of texels.
    static void Fill(D3DLOCKED_RECT lr, DWORD colour)
    {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = colour;
    }
    // The fixture keeps the reference in textures, so the caller must not release the pointer.
    // After a failed creation the result is null.
    IDirect3DTexture9* Flat(DWORD colour)
    {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        if (!t)
            return nullptr;
        D3DLOCKED_RECT lr;
        t->LockRect(0, &lr, nullptr, 0);
        Fill(lr, colour);
        t->UnlockRect(0);
        textures.push_back(t);
        return t;
    }
    IDirect3DCubeTexture9* FlatCube(DWORD colour)
    {
        IDirect3DCubeTexture9* t = nullptr;
        EXPECT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        if (!t)
            return nullptr;
        for (int face = 0; face < 6; ++face) {
            D3DLOCKED_RECT lr;
            t->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0);
            Fill(lr, colour);
            t->UnlockRect(D3DCUBEMAP_FACES(face), 0);
        }
        textures.push_back(t);
        return t;
    }
    // The text is a copy and outlives the file, which is closed here. A missing file fails the
    // test and gives an empty string.
    std::string Source(const char* name)
    {
        Storage::IStorageFile* file = Storage::CMainStorage::Instance()->OpenFile(name);
        EXPECT_NE(file, nullptr) << name;
        if (!file)
            return {};
        std::string text(file->GetSize(), '\0');
        file->Read(text.data(), uint32_t(text.size()));
        Storage::CMainStorage::Instance()->CloseFile(file);
        return text;
    }

    std::vector<IDirect3DBaseTexture9*> textures;
};
