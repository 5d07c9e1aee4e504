// Device bindings that the render-state cache's save levels do not cover:
// the textures of the first stages, the shaders, the vertex format and
// declaration, and chosen transforms. Saved at construction, put back at
// destruction, so that a pass drawn between the two leaves the device as it
// found it. Transforms go back through the state cache, which keeps its copy
// in step. Main thread only.
#pragma once
#include <d3d9.h>

#include <initializer_list>
#include <vector>

class CSavedBindings {
public:
    CSavedBindings(IDirect3DDevice9* device, unsigned stageCount,
                   std::initializer_list<D3DTRANSFORMSTATETYPE> transforms = {});
    ~CSavedBindings();
    CSavedBindings(const CSavedBindings&) = delete;
    CSavedBindings& operator=(const CSavedBindings&) = delete;

private:
    struct SavedTransform {
        D3DTRANSFORMSTATETYPE type;
        D3DMATRIX cached;  // what the state cache held
        D3DMATRIX device;  // what the device held
        bool deviceRead;
    };

    IDirect3DDevice9* m_pDevice;
    std::vector<IDirect3DBaseTexture9*> m_Textures;  // one reference each
    IDirect3DVertexShader9* m_pVertexShader = nullptr;
    IDirect3DPixelShader9* m_pPixelShader = nullptr;
    IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;
    DWORD m_dwFvf = 0;
    bool m_bFvfRead = false;
    std::vector<SavedTransform> m_Transforms;
};
