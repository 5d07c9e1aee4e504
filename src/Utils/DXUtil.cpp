// Free Direct3D helpers: stopwatch, quads, gamma, fog, loading, projection,
// registry values and string conversions.
#include "Utils/DXUtil.h"

#include "Graphics/BufferManager.h"
#include "Graphics/RenderStateManager.h"
#include "Storage/Storage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace DXUtil {

namespace {

// Mixes stateless wrappers around registry, text and Direct3D 9 calls with helpers that keep
// static state between calls: the stopwatch, the rectangle's buffers and the saved gamma ramp.
// Registry reads share one size-checked query and put a default in place of a failed read. The
// texture loaders share one routine that copies a stored file to memory, hands the bytes to a D3DX
// creator and closes the file. The drawing helpers set render and stage states through the manager
// but bind textures, shaders and geometry on the device directly; the quad encloses its manager
// calls in a push and a pop.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Accepts a value only when the query succeeds and the stored data is exactly size bytes long, so
// a 2-byte value read as a DWORD is refused. Such a short value may already have been written into
// out, which is why callers overwrite the whole variable with their default on failure.
HRESULT ReadValue(HKEY key, const char* name, void* out, DWORD size)
{
    DWORD type = 0, got = size;
    if (RegQueryValueExA(key, name, nullptr, &type, static_cast<BYTE*>(out), &got) != ERROR_SUCCESS || got != size)
        return E_FAIL;
    return 0;
}

// Field order and packing must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1: 16 bytes of
// position, 4 of colour and 8 of texture coordinates. The 28 bytes are also the stride given to
// the draw call.
struct QuadVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};

// Matches D3DFVF_XYZRHW | D3DFVF_TEX1, so it has no colour and takes 24 bytes.
struct RectVertex {
    float x, y, z, rhw;
    float u, v;
};

// Both buffers live on between calls to DrwaRect, which creates them as a pair.
std::shared_ptr<CManagedVertexBuffer> g_RectVertices;
std::shared_ptr<CManagedIndexBuffer> g_RectIndices;

// load is a callable that takes bytes and a size and returns a pointer. The call inside decltype
// only supplies the return type and is not executed. A file that cannot be opened gives null
// without load being called.
template <class Load>
auto LoadFromStorage(const char* name, Load&& load) -> decltype(load(nullptr, 0u))
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(name);
    if (!file)
        return nullptr;
    // The bytes last only until this function returns, so load must not keep the pointer.
    std::vector<BYTE> bytes(file->GetSize());
    // An empty file skips the read but still reaches load with size 0, which leaves the decision
    // to fail to the D3DX call.
    if (!bytes.empty())
        file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    auto result = load(bytes.data(), static_cast<UINT>(bytes.size()));
    // Also reached after a failed load, because load reports failure by returning null and not by
    // leaving early.
    storage->CloseFile(file);
    return result;
}

}  // namespace

// --- registry -----------------------------------------------------------------

HRESULT RegWriteString(HKEY key, const char* name, const char* text)
{
    if (!text)
        return E_FAIL;
    // The stored size includes the terminating zero, as REG_SZ data should: "abc" is written as 4
    // bytes.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS
               ? 0
               : E_FAIL;
}

HRESULT RegReadDword(HKEY key, const char* name, DWORD* out, DWORD defaultValue)
{
    // Since the result is 0 either way, a caller cannot tell a missing value from a stored one
    // that equals the default.
    if (FAILED(ReadValue(key, name, out, sizeof(DWORD))))
        *out = defaultValue;
    return 0;
}

HRESULT RegWriteDword(HKEY key, const char* name, DWORD value)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
                   ERROR_SUCCESS
               ? 0
               : E_FAIL;
}

HRESULT RegReadBool(HKEY key, const char* name, BOOL* out, BOOL defaultValue)
{
    // BOOL is a 4-byte integer, so this reads back the DWORD that RegWriteBool stores. The number
    // is passed on as found, not reduced to 0 or 1.
    if (FAILED(ReadValue(key, name, out, sizeof(BOOL))))
        *out = defaultValue;
    return 0;
}

HRESULT RegWriteBool(HKEY key, const char* name, BOOL value)
{
    return RegWriteDword(key, name, static_cast<DWORD>(value));
}

HRESULT RegReadGuid(HKEY key, const char* name, GUID* out, const GUID& defaultValue)
{
    // Needs the 16 raw bytes that RegWriteGuid stores; a GUID kept as text has another length and
    // yields the default.
    if (FAILED(ReadValue(key, name, out, sizeof(GUID))))
        *out = defaultValue;
    return 0;
}

HRESULT RegWriteGuid(HKEY key, const char* name, const GUID& value)
{
    return RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&value), sizeof(GUID)) ==
                   ERROR_SUCCESS
               ? 0
               : E_FAIL;
}

// --- strings ------------------------------------------------------------------

void AnsiToWide(WCHAR* destination, const char* source, int size)
{
    if (!destination || !source)
        return;
    // From here on size counts the terminator too, so -1 with "abc" becomes 4.
    if (size == -1)
        size = static_cast<int>(std::strlen(source)) + 1;
    if (size <= 0)
        return;
    // At most size - 1 characters of the source, so that a long text is cut
    // rather than refused by the conversion.
    const int length = std::min(static_cast<int>(std::strlen(source)), size - 1);
    // A zero length skips the call, because the conversion treats an input length of 0 as an
    // error. With "hello" and size 4, three characters are converted and the fourth slot stays
    // free for the terminator.
    const int written = length > 0 ? MultiByteToWideChar(CP_ACP, 0, source, length, destination, size - 1) : 0;
    // A failed conversion returns 0 and so leaves an empty string. In a multi-byte code page fewer
    // wide characters than source bytes can come out, so the terminator follows the count written
    // and not the source length.
    destination[std::max(0, std::min(written, size - 1))] = 0;
    destination[size - 1] = 0;
}

int WideToAnsi(char* destination, const WCHAR* source, int size)
{
    if (!destination || !source)
        return 0;
    if (size == -1) {
        size = 1;
        for (const WCHAR* p = source; *p; ++p)
            ++size;
    }
    if (size <= 0)
        return 0;
    // Stops at the terminator or at size - 1, whichever comes first, so a long source is not
    // scanned to its end.
    int length = 0;
    while (source[length] && length < size - 1)
        ++length;
    const int result =
        length > 0 ? WideCharToMultiByte(CP_ACP, 0, source, length, destination, size - 1, nullptr, nullptr) : 0;
    destination[std::max(0, std::min(result, size - 1))] = 0;
    destination[size - 1] = 0;
    // The count leaves out the terminator. An empty source, a size of 1 and a failed conversion
    // all give 0.
    return result;
}

void CopyAnsi(char* destination, const char* source, int size)
{
    if (!destination || !source)
        return;
    // With -1 the destination must hold the source's length plus one. A size of 0 or another
    // negative value copies nothing.
    if (size == -1)
        std::strcpy(destination, source);
    else if (size > 0)
        std::strncpy(destination, source, static_cast<size_t>(size));
}

void TextToWide(WCHAR* destination, const char* source, int size) { AnsiToWide(destination, source, size); }
int WideToText(char* destination, const WCHAR* source, int size) { return WideToAnsi(destination, source, size); }
void CopyText(char* destination, const char* source, int size) { CopyAnsi(destination, source, size); }

// Returns hr unchanged, so a call can stand directly in a return statement. The message is sent by
// itself and not through buffer, so the 256 characters there limit only the file and line prefix.
HRESULT Trace(const char* file, DWORD line, HRESULT hr, const char* message)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s(%ld): ", file ? file : "", static_cast<long>(line));
    OutputDebugStringA(buffer);
    OutputDebugStringA(message ? message : "");
    if (hr < 0) {
        std::snprintf(buffer, sizeof buffer, "(hr=%08lx)\n", static_cast<unsigned long>(static_cast<DWORD>(hr)));
        OutputDebugStringA(buffer);
    }
    OutputDebugStringA("\n");
    return hr;
}

// The unit depends on the platform: processor time stamp ticks on x86, performance counter ticks
// elsewhere. Only differences between two readings of the same build can be compared.
uint64_t ReadTimeStamp()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<uint64_t>(c.QuadPart);
#endif
}

// --- stopwatch ----------------------------------------------------------------

float Timer(int command)
{
    static bool s_bInitialised = false;
    static bool s_bCounter = false;
    static double s_dFrequency = 1;
    // The moment that readings count from, moved forward by the length of each pause. Like
    // s_dStopTime it is in the raw unit of the chosen clock, counter ticks or seconds.
    static double s_dBase = 0;
    static double s_dStopTime = 0;
    static bool s_bStopped = false;
    // The clock is chosen once and then kept, because a base or stop time taken from one clock
    // would mean nothing on the other.
    if (!s_bInitialised) {
        LARGE_INTEGER f;
        s_bCounter = QueryPerformanceFrequency(&f) && f.QuadPart > 0;
        if (s_bCounter)
            s_dFrequency = static_cast<double>(f.QuadPart);
        s_bInitialised = true;
    }
    double now;
    if (s_bCounter) {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        now = static_cast<double>(c.QuadPart);
    } else {
        // Milliseconds become seconds here, which is why reading divides by 1 on this path.
        now = timeGetTime() * 0.001;
    }
    // While stopped, commands other than start see the frozen stop time. Start needs the real time
    // to measure how long the pause was.
    const double reading = s_bStopped && command != 1 ? s_dStopTime : now;
    switch (command) {
    case 2:
        if (!s_bStopped) {
            s_dStopTime = reading;
            s_bStopped = true;
        }
        return 0;
    case 1:
        // Starting a running stopwatch changes nothing, so readings never
        // jump back.
        if (s_bStopped) {
            // Shifting the base by the pause hides it from later readings. In seconds: stopped at
            // 10 and started at 14, the base goes from 0 to 4, and at 15 the stopwatch reads 11.
            s_dBase += reading - s_dStopTime;
            s_dStopTime = 0;
            s_bStopped = false;
        }
        return 0;
    case 5:
        // The subtraction is done in double before narrowing to float. The base begins at 0, the
        // clock's own origin, so the use lies in the difference between two readings and not in a
        // single one.
        return static_cast<float>((reading - s_dBase) / (s_bCounter ? s_dFrequency : 1.0));
    default:
        return -1;
    }
}

// --- quads --------------------------------------------------------------------

void DrawTexturedQuad(IDirect3DDevice9* device, const RECT& rect, IDirect3DTexture9* texture, BYTE alpha,
                      D3DBLEND sourceBlend, D3DBLEND destinationBlend, bool alphaBlending, D3DCOLOR color)
{
    // Tested before PushStates, so that leaving early keeps pushes and pops in balance.
    if (!device)
        return;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->PushStates();
    // Clamping keeps filtering at the quad's border from mixing in texels of the opposite edge.
    rsm->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    rsm->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_DEPTHBIAS, 0);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlending ? TRUE : FALSE);
    rsm->SetRenderState(D3DRS_SRCBLEND, sourceBlend);
    rsm->SetRenderState(D3DRS_DESTBLEND, destinationBlend);
    rsm->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    // These two factors add source * destination twice, so a source near 0.5 leaves the target as
    // it was. The grey 0x7F is 127/255, about 0.498, which multiplies the target by about 0.996.
    if (sourceBlend == D3DBLEND_DESTCOLOR && destinationBlend == D3DBLEND_SRCCOLOR) {
        // Modulate 2x: the picture fades towards neutral grey with alpha.
        rsm->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(alpha) << 24 | 0x7F7F7F);
        rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        rsm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        rsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        // Stage 0 leaves texture alpha times the alpha argument as the current alpha. It weighs
        // the tinted picture against the grey factor: at 0 only grey remains and the quad
        // disappears, at full alpha only the picture counts.
        rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        rsm->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        rsm->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        rsm->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rsm->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    } else {
        // Only the alpha byte of the factor is used in this branch. A texture alpha of 0.5 with an
        // argument of 128 gives 0.5 * 128 / 255, about 0.25.
        rsm->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(alpha) << 24);
        rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        // Without a texture the stage passes the quad's own colour through.
        rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        rsm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        rsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // Direct3D 9 puts pixel centres on whole coordinates, so edges move by half a pixel to line
    // texels up with pixels. A rectangle from 0 to 256 is drawn from -0.5 to 255.5.
    const float l = static_cast<float>(rect.left) - 0.5f, t = static_cast<float>(rect.top) - 0.5f;
    const float r = static_cast<float>(rect.right) - 0.5f, b = static_cast<float>(rect.bottom) - 0.5f;
    const QuadVertex quad[6] = {
        {l, t, 0, 1, color, 0, 0}, {r, t, 0, 1, color, 1, 0}, {r, b, 0, 1, color, 1, 1},
        {l, t, 0, 1, color, 0, 0}, {r, b, 0, 1, color, 1, 1}, {l, b, 0, 1, color, 0, 1},
    };
    // The vertices are read from the stack array during the call, so no buffer is needed. The call
    // leaves stream 0 unbound, and later buffer draws must set it again.
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(QuadVertex));
    // Unbinds the texture so that the device keeps no reference to it after the quad.
    device->SetTexture(0, nullptr);
    rsm->PopStates();
}

void DrawTexturedQuadBlended(IDirect3DDevice9* device, const RECT& rect, IDirect3DTexture9* texture, BYTE alpha,
                             bool additive, bool alphaBlending, D3DCOLOR color)
{
    // The source is weighted by its alpha; the target is added in full when additive, otherwise by
    // the remaining share. At alpha 0.25 that share is 0.75.
    DrawTexturedQuad(device, rect, texture, alpha, D3DBLEND_SRCALPHA, additive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA,
                     alphaBlending, color);
}

void DrwaRect(IDirect3DDevice9* device, UINT width, UINT height, IDirect3DTexture9* texture)
{
    if (!device)
        return;
    // Made again when their manager was replaced since.
    if (!g_RectVertices || !g_RectIndices || !g_RectVertices->IsAttached() || !g_RectIndices->IsAttached()) {
        // 96 bytes hold four vertices of 24 bytes.
        g_RectVertices = CVertexBufferManager::Instance()->CreateBuffer(
            96, D3DFVF_XYZRHW | D3DFVF_TEX1, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true,
            "DXUtil::DrwaRect");
        // 12 bytes hold six 16-bit indices.
        g_RectIndices = CIndexBufferManager::Instance()->CreateBuffer(12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                                      D3DPOOL_DEFAULT, true, "DXUtil::DrwaRect");
        // The corners are stored as top left, top right, bottom left, bottom right, so both
        // triangles run clockwise and share the edge from 1 to 2.
        const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
        // Filled only on creation, because the corner order does not depend on the rectangle's
        // size.
        std::memcpy(g_RectIndices->Lock(true), indices, sizeof indices);
    }
    const float w = static_cast<float>(width) - 0.5f, h = static_cast<float>(height) - 0.5f;
    const RectVertex vertices[4] = {
        {-0.5f, -0.5f, 0, 1, 0, 0}, {w, -0.5f, 0, 1, 1, 0}, {-0.5f, h, 0, 1, 0, 1}, {w, h, 0, 1, 1, 1}};
    // Rewritten on each call, since width and height may differ from the last one.
    std::memcpy(g_RectVertices->Lock(true), vertices, sizeof vertices);
    IDirect3DVertexBuffer9* vb = g_RectVertices->GetBuffer();
    IDirect3DIndexBuffer9* ib = g_RectIndices->GetBuffer();
    if (!vb || !ib)
        return;
    // The vertex buffer's place in its pool is given here in bytes. SetIndices has no offset
    // parameter, so the index buffer's place goes into the draw call as a start index.
    device->SetStreamSource(0, vb, g_RectVertices->GetByteOffset(), sizeof(RectVertex));
    device->SetIndices(ib);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetVertexShader(nullptr);
    device->SetTexture(0, texture);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD s = 1; s <= 2; ++s) {
        rsm->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rsm->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    rsm->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, g_RectIndices->GetStartIndex(), 2);
}

// --- gamma --------------------------------------------------------------------

WORD GammaScale(WORD value, double parameter)
{
    // The product is clamped before it is narrowed, as a WORD would not hold it: 40000 * 2 gives
    // 65535 and not a wrapped value.
    const double v = value * parameter;
    return v >= 65535.0 ? 65535 : v <= 0 ? 0 : static_cast<WORD>(v);
}

WORD GammaPower(WORD value, double parameter)
{
    // The constant is 1/65535 and maps the value to 0..1 before the power. With parameter 2, 16384
    // becomes about 0.25, its root about 0.5, and the result 32767.
    const double v = 65535.0 * std::pow(value * 1.52590219e-05, 1.0 / parameter);
    // NaN fails both comparisons, so it is tested separately and becomes 0; converting it to an
    // integer would be undefined.
    return v >= 65535.0 ? 65535 : v <= 0 || std::isnan(v) ? 0 : static_cast<WORD>(v);
}

void SetGammaRamp(IDirect3DDevice9* device, GammaFunction function, double parameter)
{
    static bool s_bSaved = false;
    static D3DGAMMARAMP s_Saved;
    if (!device || !function)
        return;
    // The ramp is read from the device only on the first call. Later calls start from this copy,
    // so repeated changes replace each other and do not add up.
    if (!s_bSaved) {
        device->GetGammaRamp(0, &s_Saved);
        for (int i = 0; i < 256; ++i) {
            s_Saved.red[i] = static_cast<WORD>(s_Saved.red[i] << 8);
            s_Saved.green[i] = static_cast<WORD>(s_Saved.green[i] << 8);
            s_Saved.blue[i] = static_cast<WORD>(s_Saved.blue[i] << 8);
        }
        s_bSaved = true;
    }
    D3DGAMMARAMP ramp = s_Saved;
    // Entries 0 and 1 keep their saved values; function is applied from entry 2 upwards.
    for (int i = 2; i < 256; ++i) {
        ramp.red[i] = function(s_Saved.red[i], parameter);
        ramp.green[i] = function(s_Saved.green[i], parameter);
        ramp.blue[i] = function(s_Saved.blue[i], parameter);
    }
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

// --- fog ----------------------------------------------------------------------

void ApplyFog(const FogParams& fog)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->SetRenderState(D3DRS_FOGENABLE, fog.mode != D3DFOG_NONE ? TRUE : FALSE);
    rsm->SetRenderState(D3DRS_FOGCOLOR, fog.color);
    rsm->SetRenderState(D3DRS_FOGVERTEXMODE, fog.mode);
    // Linear fog is defined by two distances, the other modes by a density, so only the matching
    // states are written.
    if (fog.mode == D3DFOG_LINEAR) {
        // SetRenderState takes a DWORD, so the float's bit pattern is passed; a plain conversion
        // would turn 0.5 into 0.
        rsm->SetRenderState(D3DRS_FOGSTART, FloatBits(fog.start));
        rsm->SetRenderState(D3DRS_FOGEND, FloatBits(fog.end));
    } else {
        rsm->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fog.density));
    }
    if (fog.rangeFog)
        rsm->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}

void ApplyTableFog(const FogParams& fog)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->SetRenderState(D3DRS_FOGENABLE, TRUE);
    rsm->SetRenderState(D3DRS_FOGCOLOR, fog.color);
    rsm->SetRenderState(D3DRS_FOGTABLEMODE, fog.mode);
    if (fog.mode == D3DFOG_LINEAR) {
        rsm->SetRenderState(D3DRS_FOGSTART, FloatBits(fog.start));
        rsm->SetRenderState(D3DRS_FOGEND, FloatBits(fog.end));
    } else {
        rsm->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fog.density));
    }
}

// --- loading ------------------------------------------------------------------

IDirect3DTexture9* LoadTexture(const char* name)
{
    // The caller receives the reference made by D3DX and must release it. Null stands for a file
    // that did not open as well as for data that D3DX refused.
    return LoadFromStorage(name, [](const BYTE* data, UINT size) -> IDirect3DTexture9* {
        CRenderStateManager* rsm = CRenderStateManager::Instance();
        IDirect3DTexture9* texture = nullptr;
        if (FAILED(D3DXCreateTextureFromFileInMemory(rsm->GetDevice(), data, size, &texture)) || !texture)
            return nullptr;
        // Counted only after creation succeeded, so failed loads do not change the total.
        rsm->AddLoadedTextureBytes(CRenderStateManager::GetTextureBytes(texture));
        return texture;
    });
}

IDirect3DCubeTexture9* LoadCubeTexture(const char* name)
{
    return LoadFromStorage(name, [](const BYTE* data, UINT size) -> IDirect3DCubeTexture9* {
        CRenderStateManager* rsm = CRenderStateManager::Instance();
        IDirect3DCubeTexture9* texture = nullptr;
        if (FAILED(D3DXCreateCubeTextureFromFileInMemory(rsm->GetDevice(), data, size, &texture)) || !texture)
            return nullptr;
        rsm->AddLoadedTextureBytes(CRenderStateManager::GetCubeTextureBytes(texture));
        return texture;
    });
}

IDirect3DTexture9* LoadTextureFixedSize(const char* name, D3DXIMAGE_INFO* info)
{
    return LoadFromStorage(name, [info](const BYTE* data, UINT size) -> IDirect3DTexture9* {
        CRenderStateManager* rsm = CRenderStateManager::Instance();
        IDirect3DTexture9* texture = nullptr;
        // Whatever the image's own size, the texture becomes 512 by 256 with a single mip level.
        // info receives the properties of the source image, which is where its original size can
        // be found.
        if (FAILED(D3DXCreateTextureFromFileInMemoryEx(rsm->GetDevice(), data, size, 512, 256, 1, 0, D3DFMT_UNKNOWN,
                                                       D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, info, nullptr,
                                                       &texture)) ||
            !texture)
            return nullptr;
        rsm->AddLoadedTextureBytes(CRenderStateManager::GetTextureBytes(texture));
        return texture;
    });
}

// --- queries ------------------------------------------------------------------

bool GetRenderTargetDesc(IDirect3DDevice9* device, D3DSURFACE_DESC* out)
{
    IDirect3DSurface9* target = nullptr;
    // On failure out is left untouched.
    if (!device || FAILED(device->GetRenderTarget(0, &target)) || !target)
        return false;
    target->GetDesc(out);
    // GetRenderTarget adds a reference to the surface, which would leak without this release.
    target->Release();
    return true;
}

D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* out, const D3DXVECTOR3& world)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // Without a device the size stays zero, and x and y are then scaled to 0.
    D3DVIEWPORT9 viewport = {};
    if (rsm->GetDevice())
        rsm->GetDevice()->GetViewport(&viewport);
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, static_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_VIEW)),
                       static_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION)));
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &world, &viewProjection);
    // Maps -1..1 after the division by w to pixels, with y turned round because screen rows grow
    // downwards. In an 800 by 600 viewport, 0.5 on both axes gives x = 0.75 * 800 = 600 and y =
    // 0.25 * 600 = 150.
    out->x = (clip.x / clip.w * 0.5f + 0.5f) * static_cast<float>(viewport.Width);
    out->y = (0.5f - clip.y / clip.w * 0.5f) * static_cast<float>(viewport.Height);
    // Depth is handed out before the division by w, unlike x and y.
    out->z = clip.z;
    return out;
}

bool CubeInFrustum(const D3DXPLANE planes[6], const D3DXVECTOR3& centre, float h)
{
    // Steps of 2 give the signs -1 and 1, so the loops visit the eight corners. h is half the
    // cube's edge, and a corner lying exactly on a plane counts as inside.
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sy = -1; sy <= 1; sy += 2)
            for (int sz = -1; sz <= 1; sz += 2) {
                const D3DXVECTOR3 c(centre.x + sx * h, centre.y + sy * h, centre.z + sz * h);
                bool inside = true;
                for (int i = 0; i < 6 && inside; ++i)
                    inside = planes[i].a * c.x + planes[i].b * c.y + planes[i].c * c.z + planes[i].d >= 0;
                if (inside)
                    return true;
            }
    return false;
}

}  // namespace DXUtil
