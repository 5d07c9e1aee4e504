// The water surface shader: its effect, depth textures, frame and tuning.
#include "Nature/WaterfallPond.h"

#include <dxerr.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "Graphics/Map.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Scene/Mesh.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// Renders a water surface through a D3DX effect and feeds that effect with depth textures drawn by
// a second effect. Restore creates the targets and sets up both effects; CreateEffect compiles the
// source with macros taken from the feature flags, finds the parameter handles by semantic and
// sends the stored values. Render then draws the depth textures, updates the per-frame parameters
// and draws the surface. The setters of effect values keep a copy in a member, so a recompiled
// effect can be filled again. m_bNeedsRestore makes the next Render restore and recompile before
// it draws.
const char* const kSemantics[CWaterfallPond::kParameterCount] = {
    "TextureDiffuse", "TextureBump", "TextureBump1", "TextureBump2", "TextureSpecular", "TextureEnvironment",
    "TextureReflection", "TextureRefraction", "TextureDepth", "TextureReflectionDepth", "MatrixWorld",
    "MatrixWorldView", "MatrixWorldViewProjection", "BumpTexCoordTile", "BumpCorrection", "RefractExpansionVertex",
    "RefractDisplVertex", "RefractIntensityPixel", "RefractDepth", "RefractFogColor", "RefractShadeColor",
    "RefractAttenuation", "ReflectIntensityVertex", "ReflectIntensityPixel", "ReflectShadeColor", "ProjectionScale",
    "ProjectionShift", "FresnelPow", "BumpAttenuationMin", "BumpAttenuationMax", "EyePosition", "FogDensity",
    "FogDensity2", "FogColor", "LightPosition", "LightColor", "SpecularPower", "SpecularLevel",
    "SpecularIntensityPixel", "ReflectionContrast", "ReflectionBrightness", "PlanarVsCubemapFactor",
    "BumpTexCoordDispl1", "BumpTexCoordDispl2", "BumpTexCoordDispl3",
};

// Matrices for the depth effect's variables pass through here, while those for the water effect go
// to ID3DXEffect::SetMatrix untransposed. The result is a copy; the source stays as it is.
D3DXMATRIX Transposed(const D3DXMATRIX& m)
{
    D3DXMATRIX out;
    D3DXMatrixTranspose(&out, &m);
    return out;
}

// The first frame of the first of these maps that the material has.
IDirect3DBaseTexture9* FirstMapFrame(Material* material)
{
    if (!material)
        return nullptr;
    // The array order is the order of preference: diffuse with alpha, then alpha, then plain
    // diffuse. A map flagged as present but without frames is passed over for the next kind, and
    // null comes back when none has a frame. The two arrays must stay in the same order.
    Map* maps[] = {material->GetDiffuseAlphaMap(), material->GetAlphaMap(), material->GetDiffuseMap()};
    const int kinds[] = {MapDiffuseAlpha, MapAlpha, MapDiffuse};
    for (int i = 0; i < 3; ++i)
        if (material->IsMapPresent(kinds[i]) && maps[i]->GetFrameCount() > 0)
            return maps[i]->GetFrames()[0];
    return nullptr;
}

}  // namespace

// The parameter numbers index kSemantics directly, so the table has to keep the order of the
// parameter constants: a new one goes at the same position in both. Numbers outside the table give
// an empty string instead of a read past its end.
const char* CWaterfallPond::SemanticOf(int parameter)
{
    return parameter >= 0 && parameter < kParameterCount ? kSemantics[parameter] : "";
}

// Without a camera Render uses m_ViewProjection as it finds it, so the matrices need a defined
// value from the start.
CWaterfallPond::CWaterfallPond() : m_Timer(1.0f, 0.0f, GetGlobalTimer())
{
    D3DXMatrixIdentity(&m_ViewProjection);
    D3DXMatrixIdentity(&m_World);
    D3DXMatrixIdentity(&m_WorldView);
}

CWaterfallPond::~CWaterfallPond()
{
    if (m_pEffect)
        m_pEffect->Release();
    m_pEffect = nullptr;
    m_Surface.Release();
}

// The handles belong to the effect being released and would dangle with a new one, so they are
// cleared along with it. Nothing is rebuilt here; the flag leaves that to the next Render, which
// calls Restore.
void CWaterfallPond::OnLostDevice()
{
    if (m_pEffect)
        m_pEffect->Release();
    m_pEffect = nullptr;
    for (D3DXHANDLE& h : m_Handles)
        h = nullptr;
    m_bNeedsRestore = true;
}

// m_DepthEffect and m_DepthTechnique are copies, so a reloaded WaterDepth effect reaches this
// object only by being copied and bound again. Updates of other effects are ignored.
void CWaterfallPond::OnEffectUpdate(Effect* effect)
{
    if (effect && effect->GetName() == "WaterDepth")
        SetupDepthEffect();
}

// ---- device resources and the effect -------------------------------------------------

void CWaterfallPond::Restore()
{
    m_pStateManager = CRenderStateManager::Instance();
    // A target that exists is kept, so Restore can also run just to recompile the effect. The
    // result of CreateDepthTarget is not needed here, because a failure is recorded in
    // m_bDepthTextureEnabled.
    if (!m_DepthTarget.IsCreated())
        CreateDepthTarget();
    // This has to come before CreateEffect: when the target can't be made the flag goes off, and
    // the effect is then compiled without USE_REFLECTION_DEPTH_TEXTURE.
    if (m_bUseReflectionDepthTexture && !m_ReflectionDepthTarget.IsCreated()) {
        if (FAILED(m_ReflectionDepthTarget.Create(m_pStateManager->GetDevice(), true, m_nDepthWidth, m_nDepthHeight,
                                                  D3DFMT_R16F)))
            m_bUseReflectionDepthTexture = false;
    }
    if (m_DepthTarget.IsCreated() || m_ReflectionDepthTarget.IsCreated())
        SetupDepthEffect();
    // The flag is cleared whether or not the compile below succeeds. A broken effect file
    // therefore costs one attempt and one log line, not one per frame; another attempt needs a new
    // request, such as a lost device.
    m_bNeedsRestore = false;
    CreateEffect();
}

// Makes a target with a single 16-bit float channel. A failure clears m_bDepthTextureEnabled,
// which the depth pass and its variable updates test, so they skip their work instead of using a
// target that isn't there.
HRESULT CWaterfallPond::CreateDepthTarget()
{
    if (!m_bDepthTextureEnabled)
        return E_FAIL;
    if (!m_pStateManager)
        m_pStateManager = CRenderStateManager::Instance();
    const HRESULT hr =
        m_DepthTarget.Create(m_pStateManager->GetDevice(), true, m_nDepthWidth, m_nDepthHeight, D3DFMT_R16F);
    if (FAILED(hr))
        m_bDepthTextureEnabled = false;
    return hr;
}

// Gathers the macros, drops the old effect, then reads and compiles the source. On failure
// m_pEffect stays null and the error is returned and logged; on success the handles and stored
// values are in place before it returns. The feature flags are read here, so changing one later
// has no effect on the shader until the next compile.
HRESULT CWaterfallPond::CreateEffect()
{
    if (!m_pStateManager)
        m_pStateManager = CRenderStateManager::Instance();
    IDirect3DDevice9* device = m_pStateManager->GetDevice();
    std::vector<D3DXMACRO> macros;
    if (m_bSpecularPlanarTexture)
        macros.push_back({"USE_SPECULAR_PLANAR_TEXTURE", ""});
    if (m_bSpecularLightSource)
        macros.push_back({"USE_SPECULAR_LIGHTSOURCE", ""});
    if (m_bUseRefractionTexture)
        macros.push_back({"USE_REFRACTION_TEXTURE", ""});
    if (m_bUseReflectionDepthTexture)
        macros.push_back({"USE_REFLECTION_DEPTH_TEXTURE", ""});
    // D3DXCreateEffect finds the end of the macro list by this null pair. With no feature on, it
    // is the sole entry.
    macros.push_back({nullptr, nullptr});

    // The old effect goes before the compile, not after it. A failed compile thus leaves no effect
    // at all, and the null handles keep the setters from reaching into a released one.
    if (m_pEffect)
        m_pEffect->Release();
    m_pEffect = nullptr;
    for (D3DXHANDLE& h : m_Handles)
        h = nullptr;

    HRESULT hr = E_FAIL;
    ID3DXBuffer* errors = nullptr;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage ? storage->OpenFile(m_EffectFileName.c_str()) : nullptr;
    if (!file) {
        // A missing source is a failed compile: no water until the next try.
        m_LastCompileError = "can't open the effect file";
    } else {
        // The exact byte count is passed on to the compiler, so the text needs no terminator of
        // its own. An empty file skips the read and goes to the compiler with length 0.
        std::string text(file->GetSize(), '\0');
        if (!text.empty())
            file->Read(text.data(), uint32_t(text.size()));
        hr = device ? D3DXCreateEffect(device, text.data(), UINT(text.size()), macros.data(), nullptr, 0, nullptr,
                                       &m_pEffect, &errors)
                    : E_FAIL;
        if (SUCCEEDED(hr)) {
            m_LastCompileError.clear();
        } else if (errors) {
            // The message ends at its terminator or at the end of the buffer, whichever comes
            // first: a 120-byte buffer with the terminator in its last byte gives 119 characters.
            const char* p = static_cast<const char*>(errors->GetBufferPointer());
            m_LastCompileError.assign(p, strnlen(p, errors->GetBufferSize()));
        }
        storage->CloseFile(file);
    }
    // The compiler may hand back a buffer of messages even when it succeeds, so the release does
    // not depend on hr.
    if (errors)
        errors->Release();
    if (FAILED(hr)) {
        if (m_pEffect)
            m_pEffect->Release();
        m_pEffect = nullptr;
        LogPrint(&g_MainLog, "FAILED to compile effect %s (%s): %s\n", m_EffectFileName.c_str(),
                 DXGetErrorStringA(hr), m_LastCompileError.c_str());
        return hr;
    }
    GetParameterHandles();
    return hr;
}

// A semantic that the compiled effect lacks gives a null handle, which the parameter setters skip,
// so an effect may use just a part of the table. The stored values are sent last because they need
// the handles found here.
void CWaterfallPond::GetParameterHandles()
{
    if (!m_pEffect)
        return;
    for (int p = 0; p < kParameterCount; ++p) {
        // Without the planar specular feature the handle is left null on purpose, so
        // SetSpecularTexture and HandCreationValues send nothing to it.
        if (p == PTextureSpecular && !m_bSpecularPlanarTexture) {
            m_Handles[p] = nullptr;
            continue;
        }
        m_Handles[p] = m_pEffect->GetParameterBySemantic(nullptr, kSemantics[p]);
    }
    HandCreationValues();
}

// A newly compiled effect knows just the defaults of its source, so the members are sent to it
// here. A value with its own setter needs a line in this method too, or it is lost at the next
// compile. Matrices, eye position, bump displacements and light are missing from the list because
// SetEffectParameters sends them during Render.
void CWaterfallPond::HandCreationValues()
{
    SetTextureParameter(PTextureDiffuse, m_pDiffuseTexture);
    SetTextureParameter(PTextureBump, m_pBumpTextures[0]);
    SetTextureParameter(PTextureBump1, m_pBumpTextures[1]);
    SetTextureParameter(PTextureBump2, m_pBumpTextures[2]);
    SetTextureParameter(PTextureSpecular, m_pSpecularTexture);
    SetTextureParameter(PTextureEnvironment, m_pEnvironmentTexture);
    SetTextureParameter(PTextureReflection, m_pReflectionTexture);
    SetTextureParameter(PTextureRefraction, m_pRefractionTexture);
    if (m_Handles[PTextureDepth])
        SetTextureParameter(PTextureDepth, GetDepthTexture());
    if (m_bUseReflectionDepthTexture && m_Handles[PTextureReflectionDepth])
        SetTextureParameter(PTextureReflectionDepth, GetReflectionDepthTexture());
    SetFloatParameter(PBumpTexCoordTile, m_fBumpTile);
    // The fixed 0.5 and 0 must match those in SetBumpCorrection, or the shader would see a
    // different vector after a recompile than after a change of the value.
    SetVectorParameter(PBumpCorrection, D3DXVECTOR4(m_BumpCorrection.x, m_BumpCorrection.y, 0.5f, 0));
    SetFloatParameter(PRefractExpansionVertex, m_fRefractExpansionVertex);
    SetFloatParameter(PRefractDisplVertex, m_fRefractDisplVertex);
    SetFloatParameter(PRefractIntensityPixel, m_fRefractIntensity);
    SetFloatParameter(PRefractDepth, m_fRefractDepth);
    SetVectorParameter(PRefractFogColor, m_RefractFogColor);
    SetVectorParameter(PRefractShadeColor, m_RefractShadeColor);
    SetFloatParameter(PRefractAttenuation, m_fRefractAttenuation);
    SetFloatParameter(PReflectIntensityVertex, m_fReflectIntensityVertex);
    SetFloatParameter(PReflectIntensityPixel, m_fReflectIntensity);
    SetVectorParameter(PReflectShadeColor, m_ReflectShadeColor);
    // Scale, shift and fog density go through their public setters because the effect receives
    // derived values, not the members themselves. Storing the members again on the way changes
    // nothing in x and y.
    SetProjectionScale(m_ProjectionScale.x, m_ProjectionScale.y, m_ProjectionScale.z, m_ProjectionScale.w);
    SetProjectionShift(m_ProjectionShift.x, m_ProjectionShift.y);
    SetFloatParameter(PFresnelPow, m_fFresnelPow);
    SetFloatParameter(PBumpAttenuationMin, m_fBumpAttenuationMin);
    SetFloatParameter(PBumpAttenuationMax, m_fBumpAttenuationMax);
    SetFogDensity(m_fFogDensity);
    SetVectorParameter(PFogColor, m_FogColor);
    SetFloatParameter(PSpecularPower, m_fSpecularPower);
    SetFloatParameter(PSpecularLevel, m_fSpecularLevel);
    SetFloatParameter(PSpecularIntensityPixel, m_fSpecularIntensity);
    SetFloatParameter(PReflectionContrast, m_fReflectionContrast);
    SetFloatParameter(PReflectionBrightness, m_fReflectionBrightness);
    SetFloatParameter(PPlanarVsCubemapFactor, m_fPlanarVsCubemapFactor);
}

// Does nothing without an effect or a handle. That lets values be set before the first compile:
// the member holds them and HandCreationValues delivers them. The parameter number is not checked,
// so it must be a valid index into m_Handles.
void CWaterfallPond::SetFloatParameter(int parameter, float value)
{
    if (m_pEffect && m_Handles[parameter])
        m_pEffect->SetFloat(m_Handles[parameter], value);
}

void CWaterfallPond::SetVectorParameter(int parameter, const D3DXVECTOR4& value)
{
    if (m_pEffect && m_Handles[parameter])
        m_pEffect->SetVector(m_Handles[parameter], &value);
}

// A null texture is passed on as well, which clears what the effect held in that slot.
void CWaterfallPond::SetTextureParameter(int parameter, IDirect3DBaseTexture9* texture)
{
    if (m_pEffect && m_Handles[parameter])
        m_pEffect->SetTexture(m_Handles[parameter], texture);
}

// The planes, inside positive, of the volume that m (world to clip space)
// maps into view; with a box of a width x height target's pixels, its sides
// (two pixels wider, for the rasteriser's rounding) instead of the view's.
std::vector<D3DXPLANE> ClipVolumePlanes(const D3DXMATRIX& m, const RECT* box, UINT width, UINT height)
{
    // In clip space after the division by w, the whole view spans -1 to 1 on both axes. These
    // limits stay when there is no box or the target has a zero size, which also avoids dividing
    // by zero.
    float left = -1, right = 1, bottom = -1, top = 1;
    if (box && width && height) {
        // Pixels map to -1..1, and the y axis flips because pixel rows count downwards. On a 100 x
        // 100 target, left 27 becomes 25 and gives -0.5, right 73 becomes 75 and gives 0.5, and
        // top 27 gives 0.5. The clamps keep a box that hangs over the edge from widening the
        // volume beyond the view.
        left = std::max(-1.0f, 2.0f * float(box->left - 2) / float(width) - 1);
        right = std::min(1.0f, 2.0f * float(box->right + 2) / float(width) - 1);
        top = std::min(1.0f, 1 - 2.0f * float(box->top - 2) / float(height));
        bottom = std::max(-1.0f, 1 - 2.0f * float(box->bottom + 2) / float(height));
    }
    // Each plane is sign (axis - k w) >= 0 over the matrix's columns.
    const float column[4][4] = {{m._11, m._21, m._31, m._41},
                                {m._12, m._22, m._32, m._42},
                                {m._13, m._23, m._33, m._43},
                                {m._14, m._24, m._34, m._44}};
    // Points are row vectors, so clip x, y, z and w are dot products with the matrix's columns.
    // For the left side, x >= k w becomes column 0 minus k times column 3; with k = -1 that is the
    // sum of the two. For an upper limit the sign -1 turns the plane round so that inside stays
    // positive.
    auto plane = [&](int axis, float k, float sign) {
        const float* a = column[axis];
        const float* w = column[3];
        return D3DXPLANE(sign * (a[0] - k * w[0]), sign * (a[1] - k * w[1]), sign * (a[2] - k * w[2]),
                         sign * (a[3] - k * w[3]));
    };
    // Depth runs from 0 to w in Direct3D, hence k = 0 and 1 for the last two planes. The box
    // narrows the four sides but not the depth range. The planes are not of unit length;
    // UnitPlanes does that.
    return {plane(0, left, 1), plane(0, right, -1), plane(1, bottom, 1), plane(1, top, -1), plane(2, 0, 1),
            plane(2, 1, -1)};
}

// Copies the eight box corners out in world space. False means that the mesh can't be judged by
// its box: culling by bounds is off, hardware skinning is on or there are fewer than eight
// corners. The output array is then left untouched.
bool MeshWorldCorners(Mesh& mesh, const D3DXMATRIX& world, D3DXVECTOR3 (&corners)[8])
{
    if (!mesh.GetCullByBounds() || mesh.GetHardwareSkinning() || mesh.GetBoxCorners().size() < 8)
        return false;
    std::copy_n(mesh.WorldBoxCorners(world), 8, corners);
    return true;
}

// Scales each plane so that its dot product with a point is a distance in world units, which the
// margins of the two tests below count on: (0, 0, 2, -10) becomes (0, 0, 1, -5). Planes with a
// zero normal or non-finite numbers are dropped, so the result may be shorter than the input. A
// dropped plane can only make the tests reject less.
std::vector<D3DXPLANE> UnitPlanes(const std::vector<D3DXPLANE>& planes)
{
    std::vector<D3DXPLANE> out;
    out.reserve(planes.size());
    for (const D3DXPLANE& p : planes) {
        const float length = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
        if (length > 0 && std::isfinite(length + p.d))
            out.emplace_back(p.a / length, p.b / length, p.c / length, p.d / length);
    }
    return out;
}

// True when one single plane has all eight corners behind it. Corners spread behind different
// planes don't count, so false does not prove that the box is in view; it just means that it can't
// be ruled out this way.
bool CornersBehindAPlane(const D3DXVECTOR3 (&corners)[8], const std::vector<D3DXPLANE>& unitPlanes)
{
    float extent = 0;
    for (const D3DXVECTOR3& c : corners)
        extent = std::max({extent, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    for (const D3DXPLANE& p : unitPlanes) {
        // The tolerance grows with the size of the numbers, as float rounding does: coordinates up
        // to 1000 and d = 500 give 0.1501. Anything nearer to the plane than this counts as not
        // behind.
        const float margin = 1e-4f * (extent + std::fabs(p.d)) + 1e-4f;
        bool behind = true;
        // The comparison is negated so that a NaN distance also ends the loop as not behind, and a
        // box with bad numbers is kept rather than culled.
        for (const D3DXVECTOR3& c : corners)
            if (!(D3DXPlaneDotCoord(&p, &c) < -margin)) {
                behind = false;
                break;
            }
        if (behind)
            return true;
    }
    return false;
}

// Does the same for an axis-aligned box, but tests one corner per plane. For the plane (0, 0, -1,
// 5) and z from 6 to 8 the corner has z = 6, its distance is -1, and the box is behind. lo must
// not exceed hi on any axis, or the wrong corner is picked.
bool BoxBehindAPlane(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, const std::vector<D3DXPLANE>& unitPlanes)
{
    const float extent = std::max({std::fabs(lo.x), std::fabs(lo.y), std::fabs(lo.z), std::fabs(hi.x),
                                   std::fabs(hi.y), std::fabs(hi.z)});
    for (const D3DXPLANE& p : unitPlanes) {
        // The corner farthest along the normal: if it is behind, all are.
        const float x = p.a >= 0 ? hi.x : lo.x, y = p.b >= 0 ? hi.y : lo.y, z = p.c >= 0 ? hi.z : lo.z;
        const float margin = 1e-4f * (extent + std::fabs(p.d)) + 1e-4f;
        if (p.a * x + p.b * y + p.c * z + p.d < -margin)
            return true;
    }
    return false;
}

// ---- the depth effect ----------------------------------------------------------------

void CWaterfallPond::SetupDepthEffect()
{
    Effect* effect = EffectManager::Instance(Storage::CMainStorage::Instance())->GetEffect("WaterDepth");
    // Without the effect there is nothing to draw depth with, so the flag goes off and the depth
    // pass is skipped. The binding list and the technique stay as an earlier set-up left them.
    if (!effect) {
        LogPrint(&g_MainLog, "ERROR: Can't find WaterDepth effect\n");
        m_bDepthTextureEnabled = false;
        return;
    }
    m_DepthEffect = *effect;
    // The first technique is the one used. Clearing comes first so that an effect without
    // techniques doesn't leave the previous one in place.
    m_DepthTechnique.Clear();
    if (m_DepthEffect.GetTechniqueCount() > 0)
        m_DepthTechnique.CopyFrom(m_DepthEffect.GetTechnique(0));
    // The binding must follow the copy, since the variable pointers are taken from
    // m_DepthTechnique as it is now; those from an earlier copy are replaced.
    BindDepthVariables();
}

void CWaterfallPond::BindDepthVariables()
{
    if (!m_bDepthTextureEnabled)
        return;
    // Starting from an empty list keeps a repeated set-up from adding the entries twice, and new
    // entries have lookedUp false, so their names are searched in the new technique. The functions
    // read the members when they run, not now, which is why the same bindings serve both depth
    // passes with different matrices and planes.
    m_DepthBindings.clear();
    m_DepthBindings.push_back({"ViewProjectionMatrix", nullptr, false, [this](EffectVariable& v) {
                                   const D3DXMATRIX t = Transposed(m_ViewProjection);
                                   v.SetMatrix(&t);
                               }});
    // The eye comes from Camera::Current, not from m_pCamera, and falls back to the origin when
    // there is no current camera or it has no position.
    m_DepthBindings.push_back({"EyePosition", nullptr, false, [](EffectVariable& v) {
                                   D3DXVECTOR4 eye(0, 0, 0, 0);
                                   if (Camera::Current)
                                       if (const D3DXVECTOR3* p = Camera::Current->GetWorldPosition())
                                           eye = D3DXVECTOR4(p->x, p->y, p->z, 0);
                                   v.SetVector(&eye.x);
                               }});
    m_DepthBindings.push_back({"DepthFactor", nullptr, false, [this](EffectVariable& v) {
                                   const D3DXVECTOR4 f(m_fDepthFactor, 0, 0, 0);
                                   v.SetVector(&f.x);
                               }});
    m_DepthBindings.push_back({"ClipPlane", nullptr, false, [this](EffectVariable& v) {
                                   const D3DXVECTOR4 p(m_ClipPlane.a, m_ClipPlane.b, m_ClipPlane.c, m_ClipPlane.d);
                                   v.SetVector(&p.x);
                               }});
    // These two change per object or mesh, so DrawDepthObjects sets them itself instead of going
    // through the bindings. Either may be null, and each use tests for that.
    m_pDepthWorldMatrix = m_DepthTechnique.FindVariable("WorldMatrix");
    m_pDepthDiffuse = m_DepthTechnique.FindVariable("Diffuse");
    // The water position is sent once here and not per frame. SetSurfaceObject therefore has to
    // run before the set-up for its position to be the one used; before that it is the origin.
    const D3DXVECTOR3& p = m_Surface.GetWorldPosition();
    m_DepthTechnique.SetVector("WaterPosition", D3DXVECTOR4(p.x, p.y, p.z, 0));
}

// Looks up each name on its first use and remembers the outcome, so a variable that the effect
// lacks is searched once and skipped afterwards. Call it after the matrix and clip plane are
// final, since it copies their present values.
void CWaterfallPond::UpdateDepthVariables()
{
    if (!m_bDepthTextureEnabled)
        return;
    for (DepthBinding& binding : m_DepthBindings) {
        if (!binding.lookedUp) {
            binding.variable = m_DepthTechnique.FindVariable(binding.name);
            binding.lookedUp = true;
        }
        if (binding.variable)
            binding.update(*binding.variable);
    }
}

// Builds the plane whose positive side is kept. With the surface at z = 10 and a shift of 0.5,
// clipping for below gives (0, 0, -1, 10.5): z = 3 yields 7.5 and stays, z = 12 yields -1.5 and
// goes. The other case gives (0, 0, 1, -9.5). A positive shift thus moves both planes past the
// surface, so the two kept halves overlap around the water line.
void CWaterfallPond::UpdateClipPlane()
{
    const D3DXVECTOR3& p = m_SurfacePosition;
    const float s = m_fClipPlaneShift;
    D3DXPLANE plane;
    if (m_bClipBelow) {
        const D3DXVECTOR3 point(p.x, p.y, p.z + s), normal(0, 0, -1);
        D3DXPlaneFromPointNormal(&plane, &point, &normal);
    } else {
        const D3DXVECTOR3 point(p.x, p.y, p.z - s), normal(0, 0, 1);
        D3DXPlaneFromPointNormal(&plane, &point, &normal);
    }
    D3DXPlaneNormalize(&m_ClipPlane, &plane);
}

void CWaterfallPond::DrawDepthObjects(const std::vector<GeomObject*>& objects, bool worldPerMesh)
{
    IDirect3DDevice9* device = m_pStateManager->GetDevice();
    for (GeomObject* object : objects) {
        if (!object)
            continue;
        // The matrix is set either once per object or again before each mesh, as worldPerMesh
        // says. Null entries in the list are skipped above.
        const D3DXMATRIX world = Transposed(object->GetWorldMatrix());
        if (!worldPerMesh && m_pDepthWorldMatrix)
            m_pDepthWorldMatrix->SetMatrix(&world);
        for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
            Mesh* mesh = object->GetMesh(i);
            if (worldPerMesh && m_pDepthWorldMatrix)
                m_pDepthWorldMatrix->SetMatrix(&world);
            // The texture is set even when it is null, so a mesh without a usable map doesn't
            // inherit the one of the mesh before it.
            if (m_pDepthDiffuse) {
                IDirect3DBaseTexture9* texture = FirstMapFrame(mesh->GetMaterial());
                m_pDepthDiffuse->SetTexture(texture);
            }
            // The pass's shaders, declaration and states stay in place.
            mesh->SetUseEffect(true);
            mesh->SetUseMaterial(false);
            for (int j = 0; j < m_DepthTechnique.GetPassCount(); ++j) {
                m_DepthTechnique.ApplyPass(j);
                object->RenderMesh(device, i);
            }
            // The flags sit on the mesh itself, which other drawing shares, so they must not stay
            // switched. They go to fixed values, effect off and material on, whatever they were
            // before.
            mesh->SetUseEffect(false);
            mesh->SetUseMaterial(true);
        }
    }
}

// Draws the objects below the water into the depth target. Render has to set m_ViewProjection
// first. Begin is tested before the states are pushed, so an early return leaves nothing to undo,
// and the end of the method unwinds in reverse order.
void CWaterfallPond::RenderDepthTexture()
{
    if (!m_bDepthTextureEnabled || FAILED(m_DepthTarget.Begin(false)))
        return;
    m_pStateManager->PushStates();
    D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water_depth_texture");
    // White clears the colour to 1.0, so texels that no object covers read as 1, and the z-buffer
    // starts at the far end.
    m_pStateManager->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    // These three steps depend on their order: the flag picks the side, UpdateClipPlane builds the
    // plane from it, and UpdateDepthVariables hands the plane to the effect. The flag must be set
    // again here because the reflection pass leaves it false.
    m_bClipBelow = true;
    UpdateClipPlane();
    UpdateDepthVariables();
    // What the effect discards above the clip plane or the view leaves out
    // gives no pixel: runs of big meshes wholly there are not drawn.
    std::vector<D3DXPLANE> cull;
    if (m_bCullTriangleRuns) {
        // A null box gives the planes of the full view. m_ClipPlane fits in the same list because
        // its positive side is also the part to keep.
        cull = ClipVolumePlanes(m_ViewProjection, nullptr, 0, 0);
        cull.push_back(m_ClipPlane);
        Mesh::SetDrawCullPlanes(&cull);
    }
    DrawDepthObjects(m_DepthObjects, true);
    // The mesh class was given the address of a local list, so it has to be reset before the list
    // goes out of scope. It would also cull later, unrelated draws by the water's planes.
    Mesh::SetDrawCullPlanes(nullptr);
    D3DPERF_EndEvent();
    m_pStateManager->PopStates();
    m_DepthTarget.End();
}

// The counterpart for the mirrored view: it keeps what lies above the water, draws its own list of
// objects, sets the world matrix once per object and uses no cull planes. Render calls it while
// the camera is mirrored.
void CWaterfallPond::RenderReflectionDepthTexture()
{
    if (!m_bUseReflectionDepthTexture || FAILED(m_ReflectionDepthTarget.Begin(false)))
        return;
    m_pStateManager->PushStates();
    m_pStateManager->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    m_bClipBelow = false;
    UpdateClipPlane();
    UpdateDepthVariables();
    DrawDepthObjects(m_ReflectionDepthObjects, false);
    m_pStateManager->PopStates();
    m_ReflectionDepthTarget.End();
}

// ---- the frame -----------------------------------------------------------------------

void CWaterfallPond::Render()
{
    m_pStateManager = CRenderStateManager::Instance();
    // Restoring comes first because it creates the targets and the effect that the rest of the
    // frame uses.
    if (m_bNeedsRestore)
        Restore();
    IDirect3DDevice9* device = m_pStateManager->GetDevice();
    if (!device)
        return;
    m_pStateManager->SetTransform(D3DTS_WORLD, &m_World);
    D3DXMATRIX S, T;
    D3DXMatrixScaling(&S, m_ProjectionScale.x, m_ProjectionScale.y, m_ProjectionScale.z);
    // The y shift is negated here just as SetProjectionShift negates it for the effect; the two
    // have to agree for the depth texture to line up with its lookup.
    D3DXMatrixTranslation(&T, m_ProjectionShift.x, -m_ProjectionShift.y, m_ProjectionShift.z);

    if (m_pCamera) {
        // The mirrored pass runs first because it overwrites m_ViewProjection and the camera's
        // state. Both are put right afterwards: the mirroring is taken off and the camera applied
        // again, and the matrix is computed anew below.
        if (m_bUseReflectionDepthTexture) {
            m_pCamera->SetMirrored(true);
            m_pCamera->Apply(device);
            m_ViewProjection = m_pCamera->GetViewMatrix() * m_pCamera->GetProjectionMatrix() * S;
            RenderReflectionDepthTexture();
            m_pCamera->SetMirrored(false);
            m_pCamera->Apply(device);
        }
        // The surface's vertices are already in world space, so its world matrix is the identity.
        // World-view then equals the view matrix, and m_ViewProjection can serve as the
        // world-view-projection matrix in SetEffectParameters.
        D3DXMatrixIdentity(&m_World);
        m_WorldView = m_World * m_pCamera->GetViewMatrix();
        m_ViewProjection = m_pCamera->GetViewMatrix() * m_pCamera->GetProjectionMatrix();
        m_pCamera->Apply(device);
        // The depth pass alone uses the shifted and scaled projection; the surface is drawn with
        // the plain one, so that is saved and put back. Shift comes before scale: a point at x =
        // 0.2 on screen with shift 0.1 and scale 2 lands at 0.6.
        const D3DXMATRIX vp = m_ViewProjection;
        m_ViewProjection = vp * T * S;
        RenderDepthTexture();
        m_ViewProjection = vp;
    } else {
        RenderDepthTexture();
    }

    SetEffectParameters();
    if (!m_pEffect)
        return;
    // Applies when the caller has left stencil testing on. GREATER compares the reference 1 with
    // the stored value, so water is drawn just where the stencil holds 0, and KEEP leaves the
    // stored value unchanged when a pixel passes.
    if (m_pStateManager->GetRenderState(D3DRS_STENCILENABLE)) {
        m_pStateManager->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_GREATER);
        m_pStateManager->SetRenderState(D3DRS_STENCILREF, 1);
        m_pStateManager->SetRenderState(D3DRS_STENCILMASK, 0xFF);
        m_pStateManager->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    }
    UINT passes = 0;
    // With flags 0 D3DX saves the device state here and restores it in End, so a successful Begin
    // must be matched by End.
    if (FAILED(m_pEffect->Begin(&passes, 0)))
        return;
    for (UINT i = 0; i < passes; ++i) {
        // The vertex format is set and the vertex shader cleared before BeginPass, so that the
        // pass can install its own shader. The other way round, the clearing would remove it. No
        // parameter changes between BeginPass and the draw, so CommitChanges isn't needed.
        device->SetFVF(m_Surface.GetFVF());
        device->SetVertexShader(nullptr);
        m_pEffect->BeginPass(i);
        m_Surface.Draw();
        m_pEffect->EndPass();
    }
    m_pEffect->End();
}

// Sends the values that can differ from frame to frame. It must follow the depth passes, which
// work on m_ViewProjection in other forms until Render puts the plain matrix back.
void CWaterfallPond::SetEffectParameters()
{
    if (!m_pEffect)
        return;
    if (m_Handles[PMatrixWorld])
        m_pEffect->SetMatrix(m_Handles[PMatrixWorld], &m_World);
    if (m_Handles[PMatrixWorldView])
        m_pEffect->SetMatrix(m_Handles[PMatrixWorldView], &m_WorldView);
    if (m_Handles[PMatrixWorldViewProjection])
        m_pEffect->SetMatrix(m_Handles[PMatrixWorldViewProjection], &m_ViewProjection);
    if (m_Handles[PTextureDepth])
        SetTextureParameter(PTextureDepth, GetDepthTexture());
    // The displacement parameters are used as three consecutive numbers. Each layer adds its speed
    // times the elapsed time: 0.1 over 0.02 moves it by 0.002. A layer whose parameter the effect
    // lacks does not advance at all.
    for (int n = 0; n < 3; ++n) {
        if (!m_Handles[PBumpTexCoordDispl1 + n])
            continue;
        const float dt = float(m_Timer.GetElapsedTime());
        m_BumpDispl[n].x += dt * m_BumpSpeed[n].x;
        m_BumpDispl[n].y += dt * m_BumpSpeed[n].y;
        SetVectorParameter(PBumpTexCoordDispl1 + n, D3DXVECTOR4(m_BumpDispl[n].x, m_BumpDispl[n].y, 0, 0));
    }
    if (m_pCamera)
        if (const D3DXVECTOR3* eye = m_pCamera->GetWorldPosition())
            SetVectorParameter(PEyePosition, D3DXVECTOR4(eye->x, eye->y, eye->z, 0));
    // Each case that can't supply a light switches the feature off and asks for a restore. The
    // next Render then compiles without USE_SPECULAR_LIGHTSOURCE, and since the flag is off, the
    // message is not logged again every frame.
    if (m_bSpecularLightSource) {
        const bool handles = m_Handles[PLightPosition] || m_Handles[PLightColor];
        if (!handles) {
            m_bSpecularLightSource = false;
            m_bNeedsRestore = true;
        } else if (!m_pLightSystem) {
            LogPrint(&g_MainLog, "Error: WaterfallPond need to set light system.\n");
            m_bSpecularLightSource = false;
            m_bNeedsRestore = true;
        } else if (m_pLightSystem->GetLights().empty() || !m_pLightSystem->GetLights()[0]) {
            LogPrint(&g_MainLog, "Error: WaterfallPond effect needs to setup light parameters but scene "
                                 "(LightSystem) hasn't light sources.\n");
            m_bSpecularLightSource = false;
            m_bNeedsRestore = true;
        } else {
            // The first light of the system is the one used; the tests above have made sure that
            // it exists.
            const D3DLIGHT9& light = m_pLightSystem->GetLights()[0]->GetLight();
            const D3DXVECTOR4 position(light.Position.x, light.Position.y, light.Position.z, light.Direction.x);
            const D3DXVECTOR4 colour(light.Specular.r, light.Specular.g, light.Specular.b, light.Specular.a);
            SetVectorParameter(PLightPosition, position);
            SetVectorParameter(PLightColor, colour);
        }
    }
    if (m_bUseReflectionDepthTexture && m_Handles[PTextureReflectionDepth])
        SetTextureParameter(PTextureReflectionDepth, GetReflectionDepthTexture());
}

// ---- set-up --------------------------------------------------------------------------

HRESULT CWaterfallPond::SetSurfaceObject(GeomObject& object)
{
    const HRESULT hr = m_Surface.Create(object);
    // The position is taken over even when Create fails, so the clip plane still follows the
    // object. If the object has no position the previous one stays. The caller learns of the
    // failure from the result.
    if (const D3DXVECTOR3* p = object.GetWorldPosition())
        m_SurfacePosition = *p;
    UpdateClipPlane();
    return hr;
}

// Stores the size for the next creation of a target. Targets that already exist keep theirs, so
// call this before the first Restore.
void CWaterfallPond::SetDepthTextureSize(UINT width, UINT height)
{
    m_nDepthWidth = width;
    m_nDepthHeight = height;
}

// Removes the first match and returns at once, since erasing invalidates the iterator. An object
// listed twice keeps its other entry, an unknown one changes nothing, and the reflection list is
// not touched.
void CWaterfallPond::RemoveDepthObject(GeomObject* object)
{
    for (auto it = m_DepthObjects.begin(); it != m_DepthObjects.end(); ++it)
        if (*it == object) {
            m_DepthObjects.erase(it);
            return;
        }
}

// Turning refraction off also turns the depth texture off, while turning it on leaves that flag
// alone. The macro changes at the next compile, which this call does not request.
void CWaterfallPond::SetUseRefractionTexture(bool use)
{
    m_bUseRefractionTexture = use;
    if (!use)
        m_bDepthTextureEnabled = false;
}

// The feature is a compile-time macro, so a restore is requested to get a shader that has it.
void CWaterfallPond::EnableSpecularLightSource()
{
    m_bSpecularLightSource = true;
    m_bNeedsRestore = true;
}

// A target that was created but has no texture at the moment is asked to build it again, and then
// the lookup is repeated. The result can still be null, and callers pass that on to the effect.
IDirect3DTexture9* CWaterfallPond::GetDepthTexture()
{
    IDirect3DTexture9* texture = m_DepthTarget.GetTexture();
    if (!texture && m_DepthTarget.IsCreated()) {
        m_DepthTarget.CreateRenderTarget();
        texture = m_DepthTarget.GetTexture();
    }
    return texture;
}

IDirect3DTexture9* CWaterfallPond::GetReflectionDepthTexture()
{
    // A target that was never created gives null rather than being created here; that is up to
    // Restore.
    if (!m_ReflectionDepthTarget.IsCreated())
        return nullptr;
    IDirect3DTexture9* texture = m_ReflectionDepthTarget.GetTexture();
    if (!texture) {
        m_ReflectionDepthTarget.CreateRenderTarget();
        texture = m_ReflectionDepthTarget.GetTexture();
    }
    return texture;
}

// ---- values --------------------------------------------------------------------------

void CWaterfallPond::SetDiffuseTexture(IDirect3DTexture9* texture)
{
    m_pDiffuseTexture = texture;
    SetTextureParameter(PTextureDiffuse, texture);
}

// Relies on the three bump texture parameters having consecutive numbers: index 2 reaches
// PTextureBump2. Other indices are ignored, which protects both the array and the parameter
// number.
void CWaterfallPond::SetBumpTexture(int index, IDirect3DTexture9* texture)
{
    if (index < 0 || index > 2)
        return;
    m_pBumpTextures[index] = texture;
    SetTextureParameter(PTextureBump + index, texture);
}

void CWaterfallPond::SetEnvironmentTexture(IDirect3DCubeTexture9* texture)
{
    m_pEnvironmentTexture = texture;
    SetTextureParameter(PTextureEnvironment, texture);
}

void CWaterfallPond::SetReflectionTexture(IDirect3DTexture9* texture)
{
    m_pReflectionTexture = texture;
    SetTextureParameter(PTextureReflection, texture);
}

void CWaterfallPond::SetRefractionTexture(IDirect3DTexture9* texture)
{
    m_pRefractionTexture = texture;
    SetTextureParameter(PTextureRefraction, texture);
}

void CWaterfallPond::SetSpecularTexture(IDirect3DTexture9* texture)
{
    m_pSpecularTexture = texture;
    // The flag counts at compile time, where it defines the macro and allows the handle to be
    // looked up. With an effect compiled without it the handle is null, and the texture just waits
    // in the member for the next compile.
    m_bSpecularPlanarTexture = true;
    SetTextureParameter(PTextureSpecular, texture);
}

void CWaterfallPond::SetFogColor(float r, float g, float b)
{
    m_FogColor = D3DXVECTOR4(r, g, b, 1.0f);
    SetVectorParameter(PFogColor, m_FogColor);
}

// The effect has separate parameters for the density and its square, and they must change
// together: 0.01 also sends 0.0001.
void CWaterfallPond::SetFogDensity(float density)
{
    m_fFogDensity = density;
    SetFloatParameter(PFogDensity, density);
    SetFloatParameter(PFogDensity2, density * density);
}

// The member keeps the full scale, from which Render builds the depth pass matrix, while the
// effect gets half of x and y: a scale of 1 sends 0.5. z takes part in the matrix alone, as the
// effect gets a fixed 1.
void CWaterfallPond::SetProjectionScale(float x, float y, float z, float w)
{
    m_ProjectionScale = D3DXVECTOR4(x, y, z, w);
    SetVectorParameter(PProjectionScale, D3DXVECTOR4(x * 0.5f, y * 0.5f, 1, 1));
}

// The effect receives y negated, (0.1, 0.2) becoming (0.1, -0.2, 0, 0), while the member keeps the
// sign given. Render negates it for its own matrix.
void CWaterfallPond::SetProjectionShift(float x, float y)
{
    m_ProjectionShift = D3DXVECTOR4(x, y, 0, 0);
    SetVectorParameter(PProjectionShift, D3DXVECTOR4(x, -y, 0, 0));
}

void CWaterfallPond::SetBumpTile(float tile)
{
    m_fBumpTile = tile;
    SetFloatParameter(PBumpTexCoordTile, tile);
}

void CWaterfallPond::SetBumpCorrection(float x, float y)
{
    m_BumpCorrection = D3DXVECTOR2(x, y);
    SetVectorParameter(PBumpCorrection, D3DXVECTOR4(x, y, 0.5f, 0));
}

// The two limits are passed on as given; nothing checks that the minimum is the smaller one.
void CWaterfallPond::SetBumpAttenuation(float minimum, float maximum)
{
    m_fBumpAttenuationMin = minimum;
    m_fBumpAttenuationMax = maximum;
    SetFloatParameter(PBumpAttenuationMin, minimum);
    SetFloatParameter(PBumpAttenuationMax, maximum);
}

// Nothing goes to the effect here: the speed acts through SetEffectParameters, which adds it up
// into the displacement. Layers outside 0 to 2 are ignored.
void CWaterfallPond::SetBumpSpeed(int layer, float x, float y)
{
    if (layer >= 0 && layer < 3)
        m_BumpSpeed[layer] = D3DXVECTOR2(x, y);
}

// Moves the layer to a given offset; the next frame goes on from there at the layer's speed.
void CWaterfallPond::SetBumpDisplacement(int layer, float x, float y)
{
    if (layer >= 0 && layer < 3)
        m_BumpDispl[layer] = D3DXVECTOR2(x, y);
}

void CWaterfallPond::SetRefractIntensity(float value)
{
    m_fRefractIntensity = value;
    SetFloatParameter(PRefractIntensityPixel, value);
}

void CWaterfallPond::SetRefractFogColor(float r, float g, float b)
{
    m_RefractFogColor = D3DXVECTOR4(r, g, b, 1);
    SetVectorParameter(PRefractFogColor, m_RefractFogColor);
}

void CWaterfallPond::SetRefractShadeColor(float r, float g, float b)
{
    m_RefractShadeColor = D3DXVECTOR4(r, g, b, 1);
    SetVectorParameter(PRefractShadeColor, m_RefractShadeColor);
}

void CWaterfallPond::SetRefractAttenuation(float value)
{
    m_fRefractAttenuation = value;
    SetFloatParameter(PRefractAttenuation, value);
}

void CWaterfallPond::SetReflectIntensity(float value)
{
    m_fReflectIntensity = value;
    SetFloatParameter(PReflectIntensityPixel, value);
}

void CWaterfallPond::SetReflectShadeColor(float r, float g, float b)
{
    m_ReflectShadeColor = D3DXVECTOR4(r, g, b, 1);
    SetVectorParameter(PReflectShadeColor, m_ReflectShadeColor);
}

void CWaterfallPond::SetFresnelPow(float value)
{
    m_fFresnelPow = value;
    SetFloatParameter(PFresnelPow, value);
}

void CWaterfallPond::SetReflectionContrast(float value)
{
    m_fReflectionContrast = value;
    SetFloatParameter(PReflectionContrast, value);
}

void CWaterfallPond::SetReflectionBrightness(float value)
{
    m_fReflectionBrightness = value;
    SetFloatParameter(PReflectionBrightness, value);
}

void CWaterfallPond::SetPlanarVsCubemapFactor(float value)
{
    m_fPlanarVsCubemapFactor = value;
    SetFloatParameter(PPlanarVsCubemapFactor, value);
}

void CWaterfallPond::SetSpecularPower(float value)
{
    m_fSpecularPower = value;
    SetFloatParameter(PSpecularPower, value);
}

void CWaterfallPond::SetSpecularLevel(float value)
{
    m_fSpecularLevel = value;
    SetFloatParameter(PSpecularLevel, value);
}

void CWaterfallPond::SetSpecularIntensity(float value)
{
    m_fSpecularIntensity = value;
    SetFloatParameter(PSpecularIntensityPixel, value);
}

// The plane is rebuilt for the side that the last depth pass used; each pass builds it again for
// its own side.
void CWaterfallPond::SetClipPlaneShift(float shift)
{
    m_fClipPlaneShift = shift;
    UpdateClipPlane();
}

// ---- tuning --------------------------------------------------------------------------

void CWaterfallPond::BindSettings(const std::string& prefix, TuningControl& control, bool bindFog)
{
    if (prefix != m_TuningPrefix)
        m_TuningPrefix = prefix;
    // The links made below capture this object, so it must outlive their use by the control. The
    // feature flags are read while binding and decide which names exist, so set them before this
    // call.
    m_pTuning = &control;
    m_bBindFog = bindFog;
    const std::string& P = m_TuningPrefix;
    // The returned pointer is dropped, as the call is made for its effect on the control. Each
    // name is the prefix plus a dotted path: with the prefix Pond the tile is
    // Pond.Bump.TexCoord.Tile.
    auto defaults = [&control](std::initializer_list<std::pair<std::string, float>> list) {
        for (const auto& [name, value] : list)
            control.GetValuePtr(name, value);
    };

    const std::string bump = P + ".Bump.TexCoord.";
    defaults({{bump + "Displ_X", 0.1f}, {bump + "Displ_Y", 0.1f}, {bump + "Displ_2X", 0.1f},
              {bump + "Displ_2Y", 0.1f}, {bump + "Displ_3X", 0.1f}, {bump + "Displ_3Y", 0.1f},
              {bump + "Tile", 5}, {bump + "Correction_X", 0.5f}, {bump + "Correction_Y", 0.5f}});
    // The speeds are written straight to the members because no effect parameter holds them.
    // Values that the shader reads go through a setter instead, as the tile does below.
    control.AddParameterLink(bump + "Displ_X", [this](float v) { m_BumpSpeed[0].x = v; });
    control.AddParameterLink(bump + "Displ_Y", [this](float v) { m_BumpSpeed[0].y = v; });
    control.AddParameterLink(bump + "Displ_2X", [this](float v) { m_BumpSpeed[1].x = v; });
    control.AddParameterLink(bump + "Displ_2Y", [this](float v) { m_BumpSpeed[1].y = v; });
    control.AddParameterLink(bump + "Displ_3X", [this](float v) { m_BumpSpeed[2].x = v; });
    control.AddParameterLink(bump + "Displ_3Y", [this](float v) { m_BumpSpeed[2].y = v; });
    control.AddParameterLink(bump + "Tile", [this](float v) { SetBumpTile(v); });
    control.AddParameterLink(bump + "Correction_X", bump + "Correction_Y",
                             [this](float x, float y) { SetBumpCorrection(x, y); });
    // The quality level selects the group of names, so each level has its own limits in the tuning
    // data. The choice is made once, at binding.
    const std::string attenuation =
        P + (m_nLowQuality ? ".Bump.Attenuation_LowQuality." : ".Bump.Attenuation_HiQuality.");
    defaults({{attenuation + "Min", 0}, {attenuation + "Max", 100000}});
    // Each limit arrives by itself, so the link sets one member and one parameter;
    // SetBumpAttenuation would need both values at once.
    control.AddParameterLink(attenuation + "Min", [this](float v) {
        m_fBumpAttenuationMin = v;
        SetFloatParameter(PBumpAttenuationMin, v);
    });
    control.AddParameterLink(attenuation + "Max", [this](float v) {
        m_fBumpAttenuationMax = v;
        SetFloatParameter(PBumpAttenuationMax, v);
    });

    // The fog names carry no prefix, so ponds that bind them share the same values. The caller
    // decides by bindFog whether this one listens.
    if (bindFog) {
        defaults({{"Fog.WaterDensity", 0.00001f}, {"Fog.ColorR", 1}, {"Fog.ColorG", 0}, {"Fog.ColorB", 0}});
        control.AddParameterLink("Fog.WaterDensity", [this](float v) { SetFogDensity(v); });
        control.AddParameterLink("Fog.ColorR", "Fog.ColorG", "Fog.ColorB",
                                 [this](float r, float g, float b) { SetFogColor(r, g, b); });
    }

    // The control deals in floats, so an on/off switch counts as on above 0.5.
    control.AddParameterLink(P + ".WireframeMode", [this](float v) { m_bWireframe = v > 0.5f; });

    // Simple diffuse water gets its tiling, speed and alpha in members, and the refraction,
    // reflection and projection links are left out for it.
    if (m_bSimpleDiffuseWater) {
        const std::string d = P + ".Diffuse.";
        defaults({{d + "Texture.Tiling_X", 1}, {d + "Texture.Tiling_Y", 1}, {d + "Texture.Speed_X", 0},
                  {d + "Texture.Speed_Y", 0}, {d + "Alpha", 0.7f}});
        control.AddParameterLink(d + "Texture.Tiling_X", d + "Texture.Tiling_Y",
                                 [this](float x, float y) { m_DiffuseTiling = D3DXVECTOR2(x, y); });
        control.AddParameterLink(d + "Texture.Speed_X", d + "Texture.Speed_Y",
                                 [this](float x, float y) { m_DiffuseSpeed = D3DXVECTOR2(x, y); });
        control.AddParameterLink(d + "Alpha", [this](float v) { m_fDiffuseAlpha = v; });
    } else {
        const std::string r = P + ".Refraction.";
        if (m_bUseRefractionTexture) {
            defaults({{r + "Intensity", 0.2f}, {r + "FogColor.R", 0}, {r + "FogColor.G", 1}, {r + "FogColor.B", 0},
                      {r + "FogColor.A", 1}, {r + "DepthFactor", 0.0002f}, {r + "ShadeColor.R", 0},
                      {r + "ShadeColor.G", 1}, {r + "ShadeColor.B", 0}});
            control.AddParameterLink(r + "Intensity", [this](float v) { SetRefractIntensity(v); });
            control.AddParameterLink(r + "FogColor.R", r + "FogColor.G", r + "FogColor.B",
                                     [this](float cr, float cg, float cb) { SetRefractFogColor(cr, cg, cb); });
            // No effect parameter is set here: the DepthFactor binding reads the member at the
            // next depth pass.
            control.AddParameterLink(r + "DepthFactor", [this](float v) { m_fDepthFactor = v; });
            control.AddParameterLink(r + "Attenuation", [this](float v) { SetRefractAttenuation(v); });
        }
        control.AddParameterLink(r + "ShadeColor.R", r + "ShadeColor.G", r + "ShadeColor.B",
                                 [this](float cr, float cg, float cb) { SetRefractShadeColor(cr, cg, cb); });

        const std::string f = P + ".Reflection.";
        defaults({{f + "Intensity", 0.1f}, {f + "FresnelPow", 3}, {f + "Color.R", 1}, {f + "Color.G", 0},
                  {f + "Color.B", 0}, {f + "Color.A", 1}, {f + "Contrast", 1}, {f + "Brightness", 1},
                  {f + "PlanarVsCubemapFactor", 2}});
        control.AddParameterLink(f + "Intensity", [this](float v) { SetReflectIntensity(v); });
        control.AddParameterLink(f + "FresnelPow", [this](float v) { SetFresnelPow(v); });
        control.AddParameterLink(f + "Color.R", f + "Color.G", f + "Color.B",
                                 [this](float cr, float cg, float cb) { SetReflectShadeColor(cr, cg, cb); });
        control.AddParameterLink(f + "Contrast", [this](float v) { SetReflectionContrast(v); });
        control.AddParameterLink(f + "Brightness", [this](float v) { SetReflectionBrightness(v); });
        control.AddParameterLink(f + "PlanarVsCubemapFactor", [this](float v) { SetPlanarVsCubemapFactor(v); });

        const std::string s = P + ".ProjectionScale.";
        defaults({{s + "X", 1}, {s + "Y", 1}, {s + "Z", 1}, {s + "W", 1}});
        // All four values go through one setter, so the depth pass matrix and the effect's halved
        // copy change together.
        control.AddParameterLink(s + "X", s + "Y", s + "Z", s + "W",
                                 [this](float x, float y, float z, float w) { SetProjectionScale(x, y, z, w); });
    }

    // Tests the flag as it stands now, so EnableSpecularLightSource has to come before the binding
    // for these names to be linked.
    if (m_bSpecularLightSource) {
        const std::string s = P + ".Specular.";
        defaults({{s + "Power", 40}, {s + "Level", 2}, {s + "Intensity", 1}});
        control.AddParameterLink(s + "Power", [this](float v) { SetSpecularPower(v); });
        control.AddParameterLink(s + "Level", [this](float v) { SetSpecularLevel(v); });
        control.AddParameterLink(s + "Intensity", [this](float v) { SetSpecularIntensity(v); });
    }

    control.AddParameterLink(P + ".ClipPlaneShift", [this](float v) { SetClipPlaneShift(v); });
}
