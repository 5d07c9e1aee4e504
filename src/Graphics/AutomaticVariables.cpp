// Automatic effect variables and the normalisation cube map.
#include "Graphics/AutomaticVariables.h"

#include <dxresult.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Graphics/RenderStateManager.h"
#include "Scene/Camera.h"
#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

namespace {

// Created on first request and kept until ReleaseNormalizationCubeMap. Once creating or filling it
// has failed, the flag below stops further attempts until that same release.
IDirect3DCubeTexture9* g_pNormalizationCube = nullptr;
bool g_bNormalizationFailed = false;

// D3DX matrices are laid out for row vectors. Transposing puts one column in each constant
// register, ready for a shader's dot products.
D3DXMATRIX Transposed(const D3DXMATRIX& m)
{
    D3DXMATRIX out;
    D3DXMatrixTranspose(&out, &m);
    return out;
}

// A singular matrix, such as a world matrix with zero scale, has no inverse and gives identity
// instead.
D3DXMATRIX Inverse(const D3DXMATRIX& m)
{
    D3DXMATRIX out;
    if (!D3DXMatrixInverse(&out, nullptr, &m))
        D3DXMatrixIdentity(&out);
    return out;
}

// Splits a packed ARGB colour into floats in the order red, green, blue, alpha; k is 1/255.
// 0x80FF0000 gives about (1, 0, 0, 0.5).
D3DXVECTOR4 Unpack(DWORD colour)
{
    const float k = 0.003921569f;
    return D3DXVECTOR4(((colour >> 16) & 0xFF) * k, ((colour >> 8) & 0xFF) * k, (colour & 0xFF) * k,
                       ((colour >> 24) & 0xFF) * k);
}

// Direct3D keeps float render states as raw bits in a DWORD, so the bits are copied, not
// converted: 0x3F800000 gives 1.0.
float AsFloat(DWORD bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void SetVector(EffectVariable& variable, const D3DXVECTOR4& v)
{
    variable.SetVector(&v.x);
}

// The scratch slot of an array-capable light id.
int ScratchSlot(int id)
{
    // Each light id has its own buffer, numbered 0 to 7, so the caller's scratch pointer must lead
    // to at least eight vectors.
    switch (id) {
    case AVLightPosition: return 0;
    case AVLightRangeValues: return 1;
    case AVLightMaterialAmbient: return 2;
    case AVLightMaterialDiffuse: return 3;
    case AVLightMaterialSpecular: return 4;
    case AVLightRange: return 5;
    case AVLightDirection: return 6;
    default: return 7;  // AVShaderLightParameters
    }
}

D3DXVECTOR4 RangeValues(const D3DLIGHT9& l)
{
    return D3DXVECTOR4(l.Attenuation0, l.Attenuation1, l.Attenuation2,
                       static_cast<float>(0.04 / static_cast<double>(l.Attenuation1)));
}

// A range of 10 and a smoothing of 5 give (-0.1, -0.2, 3, 0.333), since r / s + 1 is 3. Both are
// divisors and must not be zero.
D3DXVECTOR4 ShaderLightParameters(const Light& light)
{
    const float r = light.GetShaderRange();
    const float s = light.GetShaderAttenuationSmooth();
    return D3DXVECTOR4(-1 / r, -1 / s, r / s + 1, 1 / (r / s + 1));
}

// The light's ambient and the scene's are added before the material scales them: 0.5 * (0.2 + 0.4)
// = 0.3.
D3DXVECTOR4 AmbientProduct(const D3DMATERIAL9& m, const D3DCOLORVALUE& light, const D3DXVECTOR4& ambient)
{
    return D3DXVECTOR4(m.Ambient.r * (light.r + ambient.x), m.Ambient.g * (light.g + ambient.y),
                       m.Ambient.b * (light.b + ambient.z), 0);
}

struct LightContext {
    CRenderStateManager* rsm;
    const LightSystem* lights;  // null when no light system is registered
    D3DMATERIAL9 material;
    D3DXVECTOR4 ambient;
};

// Fills an array variable from the applied lights. n is the size the variable declares and count
// the number of lights; the ids differ in whether they pad up to n or stop at the lights there
// are. With n = 4 and count = 2, positions write four entries and specular writes two. Without a
// light system the variable keeps its contents.
void WriteLightArray(EffectVariable& variable, int id, const LightContext& c, std::vector<D3DXVECTOR4>& scratch)
{
    if (!c.lights)
        return;
    const size_t count = c.lights->GetAppliedLightCount();
    const size_t n = variable.GetMaxArraySize() > 0 ? static_cast<size_t>(variable.GetMaxArraySize()) : 0;
    const size_t shared = std::min(n, count);
    auto light = [&](size_t i) -> const Light& { return *c.lights->GetAppliedLight(i); };
    size_t written = 0;
    switch (id) {
    case AVLightPosition:
        // Buffers only grow, so older entries may sit past the end; `written` keeps them from
        // being sent.
        scratch.resize(std::max(scratch.size(), n));
        for (size_t i = 0; i < n; ++i) {
            if (i < count) {
                const D3DXMATRIX& w = light(i).GetWorldMatrix();
                scratch[i] = D3DXVECTOR4(w._41, w._42, w._43, 0);
            } else {
                // Unused entries go as far away as a float allows; at the origin they would look
                // like real lights.
                scratch[i] = D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0);
            }
        }
        written = n;
        break;
    case AVLightRangeValues:
        // With no lights the old values stay. The other ids still make the final call, with
        // padding or with zero entries.
        if (count == 0)
            return;
        scratch.resize(std::max(scratch.size(), count));
        for (size_t i = 0; i < count; ++i)
            scratch[i] = RangeValues(light(i).GetLight());
        written = count;
        break;
    case AVLightMaterialAmbient:
        scratch.resize(std::max(scratch.size(), count));
        for (size_t i = 0; i < count; ++i)
            scratch[i] = AmbientProduct(c.material, light(i).GetLight().Ambient, c.ambient);
        written = count;
        break;
    case AVLightMaterialDiffuse:
        scratch.resize(std::max(scratch.size(), n));
        for (size_t i = 0; i < n; ++i) {
            if (i < shared) {
                const D3DCOLORVALUE& d = light(i).GetLight().Diffuse;
                scratch[i] = D3DXVECTOR4(c.material.Diffuse.r * d.r, c.material.Diffuse.g * d.g,
                                         c.material.Diffuse.b * d.b, 1.0f);
            } else {
                scratch[i] = D3DXVECTOR4(0, 0, 0, 0);
            }
        }
        written = n;
        break;
    case AVLightMaterialSpecular:
        scratch.resize(std::max(scratch.size(), shared));
        for (size_t i = 0; i < shared; ++i) {
            const D3DCOLORVALUE& s = light(i).GetLight().Specular;
            scratch[i] = D3DXVECTOR4(c.material.Specular.r * s.r, c.material.Specular.g * s.g,
                                     c.material.Specular.b * s.b, c.material.Specular.a * s.a);
        }
        written = shared;
        break;
    case AVLightRange:
    case AVLightDirection:
        scratch.resize(std::max(scratch.size(), n));
        for (size_t i = 0; i < n; ++i) {
            if (i >= count) {
                scratch[i] = D3DXVECTOR4(0, 0, 0, 0);
            } else if (id == AVLightRange) {
                const float r = light(i).GetShaderRange();
                scratch[i] = D3DXVECTOR4(r, r, r, 0);
            } else {
                const D3DVECTOR& d = light(i).GetLight().Direction;
                scratch[i] = D3DXVECTOR4(d.x, d.y, d.z, 0);
            }
        }
        written = n;
        break;
    default:  // AVShaderLightParameters
        scratch.resize(std::max(scratch.size(), shared));
        for (size_t i = 0; i < shared; ++i)
            scratch[i] = ShaderLightParameters(light(i));
        written = shared;
        break;
    }
    variable.SetVectorArray(scratch.data(), static_cast<unsigned>(written));
}

// Fills a single vector. Range, direction and shader parameters come from the applied light at
// lightIndex; the other ids come from the first enabled light slot in the state manager. The first
// group is handled before the omniPass test, so it is updated either way.
void WriteLightSingle(EffectVariable& variable, int id, const LightContext& c, bool omniPass, int lightIndex)
{
    if (id == AVLightRange || id == AVLightDirection || id == AVShaderLightParameters) {
        if (!c.lights || lightIndex < 0 || static_cast<size_t>(lightIndex) >= c.lights->GetAppliedLightCount())
            return;
        const Light& light = *c.lights->GetAppliedLight(static_cast<size_t>(lightIndex));
        if (id == AVLightRange) {
            const float r = light.GetShaderRange();
            SetVector(variable, D3DXVECTOR4(r, r, r, r));
        } else if (id == AVLightDirection) {
            const D3DVECTOR& d = light.GetLight().Direction;
            SetVector(variable, D3DXVECTOR4(d.x, d.y, d.z, 0));
        } else {
            SetVector(variable, ShaderLightParameters(light));
        }
        return;
    }
    // OmniPass materials get these per light from their light pass instead.
    if (omniPass)
        return;
    D3DLIGHT9 first{};
    bool found = false;
    // A slot that is enabled but cannot be read is passed over, and the search goes on to the
    // next.
    for (DWORD slot = 0; slot < CRenderStateManager::kLightCount && !found; ++slot)
        if (c.rsm->IsLightEnabled(slot))
            found = SUCCEEDED(c.rsm->GetLight(slot, &first));
    const D3DMATERIAL9& m = c.material;
    switch (id) {
    case AVLightPosition:
        if (found)
            SetVector(variable, D3DXVECTOR4(first.Position.x, first.Position.y, first.Position.z, 0));
        break;
    case AVLightRangeValues:
        if (found)
            SetVector(variable, RangeValues(first));
        break;
    case AVLightMaterialAmbient:
        // Written even without a light, because the scene's own ambient still counts. Position and
        // range values above keep their old contents in that case, while diffuse and specular
        // below go black.
        SetVector(variable, AmbientProduct(m, found ? first.Ambient : D3DCOLORVALUE{0, 0, 0, 0}, c.ambient));
        break;
    case AVLightMaterialDiffuse: {
        const D3DCOLORVALUE d = found ? first.Diffuse : D3DCOLORVALUE{0, 0, 0, 0};
        SetVector(variable, D3DXVECTOR4(m.Diffuse.r * d.r, m.Diffuse.g * d.g, m.Diffuse.b * d.b, 1.0f));
        break;
    }
    default: {  // AVLightMaterialSpecular
        const D3DCOLORVALUE s = found ? first.Specular : D3DCOLORVALUE{0, 0, 0, 0};
        SetVector(variable, D3DXVECTOR4(3.3f * (m.Specular.r * s.r), 3.3f * (m.Specular.g * s.g),
                                        3.3f * (m.Specular.b * s.b), 3.3f * (m.Specular.a * s.a)));
        break;
    }
    }
}

// Tests two id ranges, 9 to 13 and 25 to 27 in the name table, so it relies on the ids keeping
// that order. MaterialDiffuse, 14, falls outside although it reads the material.
bool IsLightId(int id)
{
    return (id >= AVLightPosition && id <= AVLightMaterialSpecular) ||
           (id >= AVLightRange && id <= AVShaderLightParameters);
}

// Faces follow Direct3D's order: +X, -X, +Y, -Y, +Z, -Z. The result is not of unit length, so the
// caller normalises it; u = v = 0 on face 0 gives (1, 0, 0).
D3DXVECTOR3 CubeDirection(int face, float u, float v)
{
    switch (face) {
    case 0: return D3DXVECTOR3(1, -v, -u);
    case 1: return D3DXVECTOR3(-1, -v, u);
    case 2: return D3DXVECTOR3(u, 1, v);
    case 3: return D3DXVECTOR3(u, -1, -v);
    case 4: return D3DXVECTOR3(u, -v, 1);
    default: return D3DXVECTOR3(-u, -v, -1);
    }
}

// Maps -1..1 to 0..255 with rounding: -1 gives 0, 0 gives 128 and 1 gives 255. Values past either
// end are clamped.
uint32_t ToByte(float d)
{
    const float e = d * 0.5f + 0.5f;
    if (e >= 1)
        return 255;
    if (e <= 0)
        return 0;
    return static_cast<uint32_t>(e * 255 + 0.5f);
}

// Writes level 0 of the six faces in turn and stops at the first that cannot be locked. Each
// surface obtained is released on both the success and the failure path.
bool FillNormalizationCube(IDirect3DCubeTexture9* cube)
{
    for (int face = 0; face < 6; ++face) {
        IDirect3DSurface9* surface = nullptr;
        HRESULT hr = cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface);
        D3DLOCKED_RECT rect{};
        if (SUCCEEDED(hr))
            hr = surface->LockRect(&rect, nullptr, 0);
        if (FAILED(hr)) {
            LogPrint(&g_MainLog, "Failed to lock normalization cube map face %d: %s\n", face, DXGetErrorStringA(hr));
            if (surface)
                surface->Release();
            return false;
        }
        for (int r = 0; r < 256; ++r) {
            // Pitch is in bytes and may be more than 256 * 4, so the row is located in bytes
            // before the cast.
            auto* row = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(rect.pBits) + r * rect.Pitch);
            for (int c = 0; c < 256; ++c)
                row[c] = NormalizationCubeTexel(face, r, c);
        }
        surface->UnlockRect();
        surface->Release();
    }
    return true;
}

}  // namespace

const std::map<std::string, int>& GetAutomaticVariableNames()
{
    // The numbers are the ids UpdateAutomaticVariables switches on, so a name's number and its AV
    // constant must change together. 19 has no name.
    static const std::map<std::string, int> names = {
        {"WorldViewProjectionMatrix", 0},
        {"ViewProjectionMatrix", 1},
        {"WorldViewMatrix", 2},
        {"WorldMatrix", 3},
        {"InverseWorldMatrix", 4},
        {"EyePosition", 5},
        {"TextureFactor", 6},
        {"InverseTransposeWorldMatrix", 7},
        {"NormalizationCubeMap", 8},
        {"LightPosition", 9},
        {"LightRangeValues", 10},
        {"LightMaterialAmbient", 11},
        {"LightMaterialDiffuse", 12},
        {"LightMaterialSpecular", 13},
        {"MaterialDiffuse", 14},
        {"EnvironmentType", 15},
        {"InverseTransposeWorldViewMatrix", 16},
        {"SpecularType", 17},
        {"InverseTransposeViewMatrix", 18},
        {"FogColor", 20},
        {"FogDensity", 21},
        {"FogLinearParameters", 22},
        {"Ambient", 23},
        {"AmbientColor", 24},
        {"LightRange", 25},
        {"LightDirection", 26},
        {"ShaderLightParameters", 27},
        {"Time", 28},
        {"ProjectionMatrix", 29},
        {"ViewMatrix", 30},
        {"DepthBias", 31},
        {"ClipPlane", 32},
    };
    return names;
}

// Adds a record for each automatic name the lookup knows and skips those it returns null for.
// Records are appended, so binding twice into one vector without clearing it makes each variable
// update twice.
void BindAutomaticVariables(const VariableLookup& lookup, std::vector<AutomaticVariableRecord>& records)
{
    for (const auto& [name, id] : GetAutomaticVariableNames())
        if (std::shared_ptr<EffectVariable> variable = lookup(name))
            records.push_back(AutomaticVariableRecord{variable, id});
}

// Recomputes the bound variables from the state manager, the current camera and the inputs.
// Transforms, render states and lights must be set before the call, and the pass applied after it,
// since Apply sends whatever the variables hold at that moment.
void UpdateAutomaticVariables(const std::vector<AutomaticVariableRecord>& records,
                              const AutomaticVariableInputs& inputs, int lightIndex)
{
    if (records.empty())
        return;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    IDirect3DDevice9* device = rsm->GetDevice();
    const D3DXMATRIX W = *static_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_WORLD));
    const D3DXMATRIX V = *static_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_VIEW));
    const D3DXMATRIX P = *static_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION));
    LightContext lights{rsm, reinterpret_cast<const LightSystem*>(rsm->GetUserValue()), D3DMATERIAL9{},
                        Unpack(rsm->GetRenderState(D3DRS_AMBIENT))};
    // The device's material only for the records that read it.
    const bool readsMaterial = std::any_of(records.begin(), records.end(), [](const AutomaticVariableRecord& r) {
        return IsLightId(r.id) || r.id == AVMaterialDiffuse;
    });
    if (device && readsMaterial)
        device->GetMaterial(&lights.material);

    for (const AutomaticVariableRecord& record : records) {
        EffectVariable& v = *record.variable;
        const int id = record.id;
        if (IsLightId(id)) {
            // The variable's own kind, not its id, decides between the array and the single form.
            // An array is left unchanged when there are no scratch buffers.
            if (v.GetKind() == TVVectorArray) {
                if (inputs.scratch)
                    WriteLightArray(v, id, lights, inputs.scratch[ScratchSlot(id)]);
            } else {
                WriteLightSingle(v, id, lights, inputs.omniPass, lightIndex);
            }
            continue;
        }
        switch (id) {
        case AVWorldViewProjectionMatrix: {
            // Row vectors go through world, then view, then projection, hence this product order;
            // the transpose comes last.
            const D3DXMATRIX m = Transposed(W * V * P);
            v.SetMatrix(&m);
            break;
        }
        case AVViewProjectionMatrix: {
            const D3DXMATRIX m = Transposed(V * P);
            v.SetMatrix(&m);
            break;
        }
        case AVWorldViewMatrix: {
            const D3DXMATRIX m = Transposed(W * V);
            v.SetMatrix(&m);
            break;
        }
        case AVWorldMatrix: {
            const D3DXMATRIX m = Transposed(W);
            v.SetMatrix(&m);
            break;
        }
        case AVInverseWorldMatrix: {
            const D3DXMATRIX m = Transposed(Inverse(W));
            v.SetMatrix(&m);
            break;
        }
        case AVEyePosition: {
            D3DXVECTOR4 eye(0, 0, 0, 0);
            if (Camera::Current) {
                const D3DXVECTOR3* p = Camera::Current->GetWorldPosition();
                eye = D3DXVECTOR4(p->x, p->y, p->z, 0);
            }
            SetVector(v, eye);
            break;
        }
        case AVTextureFactor:
            // The alpha goes into the top byte and the colour stays zero: 128 gives 0x80000000.
            // Going through uint32_t avoids shifting into a sign bit.
            v.SetDWORD(static_cast<int32_t>(static_cast<uint32_t>(inputs.textureFactorAlpha) << 24));
            break;
        case AVInverseTransposeWorldMatrix: {
            // The inverse transpose would be transposed once more for the shader. The two cancel,
            // so the plain inverse is stored, as in the world-view and view cases below.
            const D3DXMATRIX m = Inverse(W);
            v.SetMatrix(&m);
            break;
        }
        case AVNormalizationCubeMap:
            if (IDirect3DCubeTexture9* cube = GetNormalizationCubeMap(device)) {
                IDirect3DBaseTexture9* texture = cube;
                v.SetTexture(texture);
            }
            break;
        case AVMaterialDiffuse: {
            const D3DCOLORVALUE& d = lights.material.Diffuse;
            SetVector(v, D3DXVECTOR4(d.r, d.g, d.b, d.a));
            break;
        }
        case AVEnvironmentType:
            v.SetDWORD(inputs.environmentHasCube ? 3 : 2);
            break;
        case AVInverseTransposeWorldViewMatrix: {
            const D3DXMATRIX m = Inverse(W * V);
            v.SetMatrix(&m);
            break;
        }
        case AVSpecularType:
            v.SetDWORD(inputs.specularHasCube ? 3 : 2);
            break;
        case AVInverseTransposeViewMatrix: {
            const D3DXMATRIX m = Inverse(V);
            v.SetMatrix(&m);
            break;
        }
        case AVFogColor:
            SetVector(v, Unpack(rsm->GetRenderState(D3DRS_FOGCOLOR)));
            break;
        case AVFogDensity: {
            const float d = AsFloat(rsm->GetRenderState(D3DRS_FOGDENSITY));
            SetVector(v, D3DXVECTOR4(d, d, d, d));
            break;
        }
        case AVFogLinearParameters: {
            const float start = AsFloat(rsm->GetRenderState(D3DRS_FOGSTART));
            const float end = AsFloat(rsm->GetRenderState(D3DRS_FOGEND));
            // Start 10 and end 110 give (0.01, 110). The linear fog factor at distance d is then
            // (y - d) * x, which is 0.5 at 60. Start and end must differ.
            SetVector(v, D3DXVECTOR4(1 / (end - start), end, 0, 0));
            break;
        }
        case AVAmbient:
            v.SetDWORD(static_cast<int32_t>(rsm->GetRenderState(D3DRS_AMBIENT)));
            break;
        case AVAmbientColor:
            SetVector(v, Unpack(rsm->GetRenderState(D3DRS_AMBIENT)));
            break;
        case AVTime: {
            const float t = inputs.timer ? static_cast<float>(inputs.timer->GetTime()) : 0.0f;
            SetVector(v, D3DXVECTOR4(t, t, t, t));
            break;
        }
        case AVProjectionMatrix: {
            const D3DXMATRIX m = Transposed(P);
            v.SetMatrix(&m);
            break;
        }
        case AVViewMatrix: {
            const D3DXMATRIX m = Transposed(V);
            v.SetMatrix(&m);
            break;
        }
        case AVDepthBias:
            SetVector(v, D3DXVECTOR4(AsFloat(rsm->GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0));
            break;
        case AVClipPlane: {
            // This default gives 1 for every point with w = 1, so nothing is clipped when plane 0
            // is off. Bit 0 of the enable mask stands for that plane.
            D3DXVECTOR4 plane(0, 0, 0, 1);
            if ((rsm->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && device)
                device->GetClipPlane(0, &plane.x);
            SetVector(v, plane);
            break;
        }
        default:
            break;
        }
    }
}

// Turns the direction through a texel into a colour, one byte per axis. Column 0 maps to u = -1,
// column 128 to 0 and column 255 to about 0.992. Row 128, column 128 of face 4 is direction (0, 0,
// 1) and gives 0x8080FF.
uint32_t NormalizationCubeTexel(int face, int row, int column)
{
    const float u = (column / 256.0f) * 2 - 1;
    const float v = (row / 256.0f) * 2 - 1;
    const D3DXVECTOR3 direction = CubeDirection(face, u, v);
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &direction);
    return (ToByte(n.x) << 16) | (ToByte(n.y) << 8) | ToByte(n.z);
}

// Returns the shared cube, building it on the first call that has a device. The caller gets no
// reference of its own. A null device does not count as a failure, so a later call can still
// succeed.
IDirect3DCubeTexture9* GetNormalizationCubeMap(IDirect3DDevice9* device)
{
    // Tested before the pointer, because a cube whose filling failed is still held there and must
    // not be handed out.
    if (g_bNormalizationFailed)
        return nullptr;
    if (g_pNormalizationCube)
        return g_pNormalizationCube;
    if (!device)
        return nullptr;
    IDirect3DCubeTexture9* cube = nullptr;
    // The managed pool lets the texture survive a device reset without being filled again.
    const HRESULT hr = device->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr);
    if (FAILED(hr) || !cube) {
        LogPrint(&g_MainLog, "Failed to create normalization cube map: %s\n", DXGetErrorStringA(hr));
        g_bNormalizationFailed = true;
        return nullptr;
    }
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->AddCreatedTextureBytes(CRenderStateManager::GetCubeTextureBytes(cube));
    // Stored before filling, so that ReleaseNormalizationCubeMap can free it even if the fill
    // fails.
    g_pNormalizationCube = cube;
    if (!FillNormalizationCube(cube)) {
        g_bNormalizationFailed = true;
        return nullptr;
    }
    return cube;
}

void ReleaseNormalizationCubeMap()
{
    if (g_pNormalizationCube)
        g_pNormalizationCube->Release();
    g_pNormalizationCube = nullptr;
    g_bNormalizationFailed = false;
}
