// The Direct3D 9 layer over its backends: the cost of one draw on the null
// and gl backends (with state changes between draws, plain repeats, indexed
// draws with a texture change each, and a 62-bone constant palette set
// before each), shader set-up (first and cached), and frame times at
// 1024x768: 10 full-screen blended quads and 20,000 small triangles, and a
// draw-heavy frame of 2,000 meshes over 50 materials. Run with
// LP_NUM_THREADS=2 to see the rasteriser on two threads.
#include <d3d9.h>
#include <d3d9_test.h>
#include <d3dx9shader.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Device {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    Device(const char* backend, UINT w, UINT h)
    {
        d3d9_test::SetBackend(backend);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = w;
        pp.BackBufferHeight = h;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (d3d)
            d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                              D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    }
    ~Device()
    {
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }
};

struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Times `draw(i)` (false when the draw failed) over the benchmark's
// iterations, presenting every 1,024 draws as a frame would (the GL queue
// grows with every draw until a Present). Two untimed frames come first:
// the first draws of a kind compile programs and the rasteriser's shader
// variants, and the first frames grow the heap the rasteriser keeps its
// frame in; the figure is the steady cost.
template <class Draw>
void TimeDraws(benchmark::State& state, IDirect3DDevice9* dev, Draw draw)
{
    dev->BeginScene();
    unsigned i = 0;
    auto next = [&] {
        if ((++i & 1023) == 0) {
            dev->EndScene();
            dev->Present(nullptr, nullptr, nullptr, nullptr);
            dev->BeginScene();
        }
    };
    while (i < 2048) {
        draw(i);
        next();
    }
    for (auto _ : state) {
        if (!draw(i)) {
            state.SkipWithError("draw failed");
            break;
        }
        next();
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations());
}

void SetLabelThreads(benchmark::State& state)
{
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string("LP_NUM_THREADS=") + (threads ? threads : "default"));
}

ID3DXBuffer* Assemble(const char* text)
{
    ID3DXBuffer* code = nullptr;
    D3DXAssembleShader(text, UINT(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr);
    return code;
}

// A square of 10x10 quads (200 triangles) in x and y from -1 to 1, facing -z,
// as position, normal and texture coordinates, in a managed vertex buffer
// and a 16-bit index buffer.
struct MeshVertex {
    float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kMeshFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
constexpr UINT kGrid = 10, kMeshVertices = (kGrid + 1) * (kGrid + 1), kMeshTriangles = kGrid * kGrid * 2;

struct Mesh {
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    explicit Mesh(IDirect3DDevice9* dev)
    {
        dev->CreateVertexBuffer(kMeshVertices * sizeof(MeshVertex), D3DUSAGE_WRITEONLY, kMeshFvf, D3DPOOL_MANAGED,
                                &vb, nullptr);
        dev->CreateIndexBuffer(kMeshTriangles * 3 * sizeof(WORD), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                               &ib, nullptr);
        if (!vb || !ib)
            return;
        MeshVertex* v = nullptr;
        vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
        for (UINT y = 0; y <= kGrid; ++y)
            for (UINT x = 0; x <= kGrid; ++x)
                *v++ = {float(x) / kGrid * 2 - 1, 1 - float(y) / kGrid * 2, 0, 0, 0, -1, float(x) / kGrid,
                        float(y) / kGrid};
        vb->Unlock();
        WORD* i = nullptr;
        ib->Lock(0, 0, reinterpret_cast<void**>(&i), 0);
        for (UINT y = 0; y < kGrid; ++y)
            for (UINT x = 0; x < kGrid; ++x) {
                const WORD a = WORD(y * (kGrid + 1) + x), b = WORD(a + 1), c = WORD(a + kGrid + 1), d = WORD(c + 1);
                *i++ = a, *i++ = b, *i++ = c, *i++ = b, *i++ = d, *i++ = c;
            }
        ib->Unlock();
    }
    ~Mesh()
    {
        if (vb)
            vb->Release();
        if (ib)
            ib->Release();
    }
    void Bind(IDirect3DDevice9* dev) const
    {
        dev->SetStreamSource(0, vb, 0, sizeof(MeshVertex));
        dev->SetIndices(ib);
    }
};

// A managed texture with a full mip chain, filled with a pattern of `seed`.
IDirect3DTexture9* PatternTexture(IDirect3DDevice9* dev, UINT size, unsigned seed)
{
    IDirect3DTexture9* t = nullptr;
    if (FAILED(dev->CreateTexture(size, size, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr)))
        return nullptr;
    for (UINT level = 0; level < t->GetLevelCount(); ++level) {
        D3DLOCKED_RECT r;
        t->LockRect(level, &r, nullptr, 0);
        const UINT n = std::max(1u, size >> level);
        for (UINT y = 0; y < n; ++y) {
            auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(r.pBits) + y * r.Pitch);
            for (UINT x = 0; x < n; ++x)
                row[x] = 0xff000000 | (((x ^ y) * 37 + seed * 0x1f3d5b) & 0xffffff);
        }
        t->UnlockRect(level);
    }
    return t;
}

D3DMATRIX Identity()
{
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1;
    return m;
}

// Left-handed perspective projection, as the engine's camera makes it.
D3DMATRIX Perspective(float fovY, float aspect, float zn, float zf)
{
    D3DMATRIX m{};
    const float h = 1.0f / std::tan(fovY / 2), w = h / aspect;
    m._11 = w;
    m._22 = h;
    m._33 = zf / (zf - zn);
    m._34 = 1;
    m._43 = -zn * zf / (zf - zn);
    return m;
}

// A small triangle drawn again and again from the caller's memory, with or
// without a state change before each: blend on/off, a stage operation and
// the texture factor, as a scene's material changes do.
void DrawSmallTriangles(benchmark::State& state, const char* backend, bool changeStates)
{
    Device d(backend, 256, 256);
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* dev = d.device;
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetFVF(kFvf);
    const ScreenVertex tri[] = {{10, 10, 0.5f, 1, 0xffff0000}, {20, 10, 0.5f, 1, 0xff00ff00},
                                {10, 20, 0.5f, 1, 0xff0000ff}};
    TimeDraws(state, dev, [&](unsigned i) {
        if (changeStates) {
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, i & 1);
            dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xff000000 | i);
            dev->SetTextureStageState(0, D3DTSS_COLOROP, (i & 2) ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
        }
        return SUCCEEDED(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ScreenVertex)));
    });
}
void BM_DrawCallsWithStateChanges(benchmark::State& state, const char* backend)
{
    DrawSmallTriangles(state, backend, true);
}
void BM_RepeatedDraws(benchmark::State& state, const char* backend) { DrawSmallTriangles(state, backend, false); }
BENCHMARK_CAPTURE(BM_DrawCallsWithStateChanges, null, "null");
BENCHMARK_CAPTURE(BM_DrawCallsWithStateChanges, gl, "gl");
BENCHMARK_CAPTURE(BM_RepeatedDraws, null, "null");
BENCHMARK_CAPTURE(BM_RepeatedDraws, gl, "gl");

// Indexed draws of a 200-triangle mesh from managed buffers, the texture
// changing before each (one of eight), through the fixed pipeline with a
// perspective camera: what most of a scene's meshes do.
void BM_IndexedDrawsWithTextureChanges(benchmark::State& state, const char* backend)
{
    Device d(backend, 256, 256);
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* dev = d.device;
    Mesh mesh(dev);
    std::vector<IDirect3DTexture9*> textures;
    for (unsigned t = 0; t < 8; ++t)
        textures.push_back(PatternTexture(dev, 64, t));
    if (!mesh.vb || !mesh.ib || !textures.back()) {
        state.SkipWithError("no resources");
        return;
    }
    mesh.Bind(dev);
    dev->SetFVF(kMeshFvf);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    D3DMATRIX world = Identity(), proj = Perspective(1.0f, 1.0f, 0.1f, 100.0f);
    world._41 = 0.5f;
    world._43 = 20;  // a small square, about 20 pixels across
    dev->SetTransform(D3DTS_WORLD, &world);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    TimeDraws(state, dev, [&](unsigned i) {
        dev->SetTexture(0, textures[i & 7]);
        return SUCCEEDED(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, kMeshVertices, 0, kMeshTriangles));
    });
    dev->SetTexture(0, nullptr);
    for (IDirect3DTexture9* t : textures)
        t->Release();
}
BENCHMARK_CAPTURE(BM_IndexedDrawsWithTextureChanges, null, "null");
BENCHMARK_CAPTURE(BM_IndexedDrawsWithTextureChanges, gl, "gl");

// A skinning vertex shader whose 62-bone palette (186 registers) is set
// again before each draw, as each skinned character sets its bones.
void BM_DrawsWithBonePalette(benchmark::State& state, const char* backend)
{
    Device d(backend, 256, 256);
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* dev = d.device;
    constexpr UINT kBones = 62;
    ID3DXBuffer* code = Assemble(
        "vs_2_0\n"
        "dcl_position v0\n"
        "dcl_blendindices v1\n"
        "dcl_color v2\n"
        "mova a0.x, v1.x\n"
        "dp4 r0.x, v0, c[a0.x + 10]\n"
        "dp4 r0.y, v0, c[a0.x + 11]\n"
        "dp4 r0.z, v0, c[a0.x + 12]\n"
        "mov r0.w, v0.w\n"
        "mov oPos, r0\n"
        "mov oD0, v2\n");
    IDirect3DVertexShader9* vs = nullptr;
    if (code)
        dev->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vs);
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    dev->CreateVertexDeclaration(elements, &decl);
    struct V {
        float x, y, z, bone;
        D3DCOLOR c;
    };
    // Three triangles, each on a bone of its own.
    const V tris[] = {{-0.9f, 0.9f, 0.5f, 0, 0xffff0000},  {-0.8f, 0.9f, 0.5f, 0, 0xffff0000},
                      {-0.9f, 0.8f, 0.5f, 0, 0xffff0000},  {0.0f, 0.0f, 0.5f, 90, 0xff00ff00},
                      {0.1f, 0.0f, 0.5f, 90, 0xff00ff00},  {0.0f, -0.1f, 0.5f, 90, 0xff00ff00},
                      {0.5f, 0.5f, 0.5f, 183, 0xff0000ff}, {0.6f, 0.5f, 0.5f, 183, 0xff0000ff},
                      {0.5f, 0.4f, 0.5f, 183, 0xff0000ff}};
    IDirect3DVertexBuffer9* vb = nullptr;
    dev->CreateVertexBuffer(sizeof tris, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr);
    if (!vs || !decl || !vb) {
        state.SkipWithError("no shader or buffers");
        return;
    }
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, tris, sizeof tris);
    vb->Unlock();
    std::vector<float> palette(kBones * 12);
    for (UINT b = 0; b < kBones; ++b) {
        float* m = &palette[b * 12];
        m[0] = m[5] = m[10] = 1;
    }
    dev->SetVertexShader(vs);
    dev->SetVertexDeclaration(decl);
    dev->SetStreamSource(0, vb, 0, sizeof(V));
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    TimeDraws(state, dev, [&](unsigned i) {
        // The bones move a little every draw, as an animation does.
        for (UINT b = 0; b < kBones; ++b)
            palette[b * 12 + 3] = float((i + b) & 15) * 0.001f;
        dev->SetVertexShaderConstantF(10, palette.data(), kBones * 3);
        return SUCCEEDED(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 3));
    });
    dev->SetVertexShader(nullptr);
    dev->SetVertexDeclaration(nullptr);
    dev->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    decl->Release();
    vs->Release();
    code->Release();
}
BENCHMARK_CAPTURE(BM_DrawsWithBonePalette, null, "null");
BENCHMARK_CAPTURE(BM_DrawsWithBonePalette, gl, "gl");

// 1024x768: 10 blended full-screen quads, then 20,000 small triangles from
// one vertex buffer, then Present (which reads the frame back).
void BM_Frame1024x768(benchmark::State& state)
{
    Device d("gl", 1024, 768);
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* dev = d.device;
    const UINT triangles = 20000;
    IDirect3DVertexBuffer9* vb = nullptr;
    dev->CreateVertexBuffer(triangles * 3 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_MANAGED, &vb,
                            nullptr);
    ScreenVertex* v = nullptr;
    vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    for (UINT t = 0; t < triangles; ++t) {
        const float x = float((t * 37) % 1000), y = float((t * 53) % 740);
        v[t * 3 + 0] = {x, y, 0.5f, 1, 0xffffffff};
        v[t * 3 + 1] = {x + 8, y, 0.5f, 1, 0xffff8000};
        v[t * 3 + 2] = {x, y + 8, 0.5f, 1, 0xff0080ff};
    }
    vb->Unlock();
    const ScreenVertex quad[] = {{0, 0, 0.5f, 1, 0x40ffffff}, {1024, 0, 0.5f, 1, 0x40ff0000},
                                 {0, 768, 0.5f, 1, 0x4000ff00}, {1024, 768, 0.5f, 1, 0x400000ff}};
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetFVF(kFvf);
    for (auto _ : state) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        dev->BeginScene();
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        for (int q = 0; q < 10; ++q)
            dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex));
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        dev->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
        dev->SetStreamSource(0, nullptr, 0, 0);
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    vb->Release();
    state.SetItemsProcessed(state.iterations());
    SetLabelThreads(state);
}
BENCHMARK(BM_Frame1024x768)->Unit(benchmark::kMillisecond);

// A draw-heavy frame at 1024x768: 2,000 draws of the 200-triangle mesh over
// 50 materials taken in turn, so that every draw changes material. Half the
// materials run the fixed pipeline (a texture, lit or unlit, stage
// operations, the texture factor, opaque, blended or additive), half a
// shader pair (a texture, a tint in pixel-shader constants, the matrix in
// vertex-shader constants set per draw). Items are draws.
void BM_DrawHeavyFrame(benchmark::State& state)
{
    constexpr UINT kWidth = 1024, kHeight = 768, kDraws = 2000, kMaterials = 50, kTextures = 10;
    Device d("gl", kWidth, kHeight);
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* dev = d.device;
    Mesh mesh(dev);
    std::vector<IDirect3DTexture9*> textures;
    for (unsigned t = 0; t < kTextures; ++t)
        textures.push_back(PatternTexture(dev, 128, t));
    ID3DXBuffer* vsCode = Assemble(
        "vs_2_0\ndcl_position v0\ndcl_texcoord v2\n"
        "dp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\ndp4 oPos.w, v0, c3\nmov oT0.xy, v2\n");
    ID3DXBuffer* psCode = Assemble("ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0\n");
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    if (vsCode && psCode) {
        dev->CreateVertexShader(static_cast<const DWORD*>(vsCode->GetBufferPointer()), &vs);
        dev->CreatePixelShader(static_cast<const DWORD*>(psCode->GetBufferPointer()), &ps);
    }
    if (!mesh.vb || !mesh.ib || !textures.back() || !vs || !ps) {
        state.SkipWithError("no resources");
        return;
    }
    struct Material {
        bool shader;
        IDirect3DTexture9* texture;
        DWORD blend;  // 0 opaque, 1 alpha, 2 additive
        bool lit;
        DWORD colorOp;
        D3DCOLOR factor;
        float tint[4];
    };
    std::vector<Material> materials;
    static const DWORD kOps[] = {D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_ADD, D3DTOP_SELECTARG1};
    for (UINT m = 0; m < kMaterials; ++m)
        materials.push_back({m % 2 == 1, textures[m % kTextures], m % 5 == 3 ? 1u : m % 7 == 6 ? 2u : 0u,
                             m % 3 != 0, kOps[m % 4], D3DCOLOR_ARGB(0x80, m * 5, 255 - m * 5, 128),
                             {0.5f + float(m % 5) * 0.1f, 0.6f, 1.0f - float(m % 3) * 0.2f, 1.0f}});
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 0.9f, 1};
    light.Direction = {0.3f, -0.5f, 1};
    dev->SetLight(0, &light);
    dev->LightEnable(0, TRUE);
    D3DMATERIAL9 mat{};
    mat.Diffuse = mat.Ambient = {1, 1, 1, 1};
    dev->SetMaterial(&mat);
    dev->SetRenderState(D3DRS_AMBIENT, 0xff404040);
    const D3DMATRIX view = Identity(), proj = Perspective(1.0f, float(kWidth) / kHeight, 0.1f, 100.0f);
    dev->SetTransform(D3DTS_VIEW, &view);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    for (DWORD s = 0; s < 2; ++s) {
        dev->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    }
    mesh.Bind(dev);
    dev->SetFVF(kMeshFvf);
    // 50 columns by 40 rows of squares over the screen, at depth 20.
    auto worldOf = [&](UINT i) {
        D3DMATRIX w = Identity();
        w._11 = w._22 = 0.2f;
        w._41 = (float(i % 50) - 24.5f) * 0.56f;
        w._42 = (float(i / 50) - 19.5f) * 0.52f;
        w._43 = 20;
        return w;
    };
    auto frame = [&] {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff203040, 1.0f, 0);
        dev->BeginScene();
        for (UINT i = 0; i < kDraws; ++i) {
            const Material& m = materials[i % kMaterials];
            dev->SetTexture(0, m.texture);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, m.blend != 0);
            dev->SetRenderState(D3DRS_SRCBLEND, m.blend == 1 ? D3DBLEND_SRCALPHA : D3DBLEND_ONE);
            dev->SetRenderState(D3DRS_DESTBLEND, m.blend == 1 ? D3DBLEND_INVSRCALPHA : D3DBLEND_ONE);
            dev->SetRenderState(D3DRS_ZWRITEENABLE, m.blend == 0);
            const D3DMATRIX world = worldOf(i);
            if (m.shader) {
                dev->SetVertexShader(vs);
                dev->SetPixelShader(ps);
                // World-view-projection, transposed for dp4 rows.
                float wvp[16];
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c) {
                        float sum = 0;
                        for (int k = 0; k < 4; ++k)
                            sum += world.m[c][k] * proj.m[k][r];
                        wvp[r * 4 + c] = sum;
                    }
                dev->SetVertexShaderConstantF(0, wvp, 4);
                dev->SetPixelShaderConstantF(0, m.tint, 1);
            } else {
                dev->SetVertexShader(nullptr);
                dev->SetPixelShader(nullptr);
                dev->SetTransform(D3DTS_WORLD, &world);
                dev->SetRenderState(D3DRS_LIGHTING, m.lit);
                dev->SetRenderState(D3DRS_TEXTUREFACTOR, m.factor);
                dev->SetTextureStageState(0, D3DTSS_COLOROP, m.colorOp);
                dev->SetTextureStageState(1, D3DTSS_COLOROP, m.colorOp == D3DTOP_ADD ? D3DTOP_MODULATE
                                                                                     : D3DTOP_DISABLE);
                dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
                dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
            }
            dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, kMeshVertices, 0, kMeshTriangles);
        }
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    };
    frame();  // programs are compiled and textures uploaded in the first frame
    for (auto _ : state)
        frame();
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    dev->SetTexture(0, nullptr);
    for (IDirect3DTexture9* t : textures)
        t->Release();
    vs->Release();
    ps->Release();
    vsCode->Release();
    psCode->Release();
    state.SetItemsProcessed(state.iterations() * kDraws);
    SetLabelThreads(state);
}
BENCHMARK(BM_DrawHeavyFrame)->Unit(benchmark::kMillisecond);

// Setting up an assembled shader pair: /0 new shader objects with the disk
// cache of program binaries off (translate, compile, link: a first start;
// run with MESA_SHADER_CACHE_DISABLE=true to keep the driver's own cache
// out too), /1 new objects with the disk cache warm (a second start), /2
// shaders already used by this device.
void BM_ShaderSetUp(benchmark::State& state)
{
    setenv("TARN_GL_PROGRAM_CACHE", state.range(0) == 0 ? "0" : "1", 1);
    Device d("gl", 64, 64);
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* dev = d.device;
    const bool cached = state.range(0) == 2;
    const char* vsText = "vs_1_1\ndcl_position v0\ndcl_texcoord v7\nm4x4 oPos, v0, c0\nmov oT0, v7\n";
    const char* psText = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c3\nmov oC0, r0\n";
    ID3DXBuffer* vsCode = nullptr;
    ID3DXBuffer* psCode = nullptr;
    D3DXAssembleShader(vsText, UINT(std::strlen(vsText)), nullptr, nullptr, 0, &vsCode, nullptr);
    D3DXAssembleShader(psText, UINT(std::strlen(psText)), nullptr, nullptr, 0, &psCode, nullptr);
    if (!vsCode || !psCode) {
        state.SkipWithError("assembler failed");
        return;
    }
    const float tri[3][5] = {{0, 0, 0.5f, 0, 0}, {1, 0, 0.5f, 1, 0}, {0, 1, 0.5f, 0, 1}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    auto make = [&] {
        dev->CreateVertexShader(static_cast<const DWORD*>(vsCode->GetBufferPointer()), &vs);
        dev->CreatePixelShader(static_cast<const DWORD*>(psCode->GetBufferPointer()), &ps);
    };
    make();
    dev->BeginScene();
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            dev->SetVertexShader(nullptr);
            dev->SetPixelShader(nullptr);
            vs->Release();
            ps->Release();
            make();
            state.ResumeTiming();
        }
        dev->SetVertexShader(vs);
        dev->SetPixelShader(ps);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof tri[0]);
    }
    dev->EndScene();
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
    vsCode->Release();
    psCode->Release();
}
BENCHMARK(BM_ShaderSetUp)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
