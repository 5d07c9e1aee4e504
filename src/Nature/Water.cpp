// The lake: its render targets, passes, set-up and object lists.
#include "Nature/Water.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Graphics/BlurRender.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/Map.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/TexelFormats.h"
#include "Graphics/TextureMixer.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "Utils/SysUtils.h"
#include "Utils/TuningControl/TuningControl.h"
#include "Utils/TuningPreview.h"

namespace {

// The maps the water passes cannot draw: their meshes get plain copies.
const int kClonedMaps[] = {MapBump, MapEnvironment, MapEnvAlpha, MapProjection, MapSpecular};

// One listed map is enough to need a copy. A mesh without a material counts as needing none, so
// the constructor of WaterObjectMaterials leaves its two slots null and the passes draw it as it
// is.
bool UsesClonedMaps(Material* material)
{
    if (!material)
        return false;
    for (int map : kClonedMaps)
        if (material->IsMapPresent(map))
            return true;
    return false;
}

// The first frame of the material's diffuse map, else of its diffuse-alpha
// map; the map it came from in *from.
IDirect3DTexture9* FirstDiffuseFrame(GeomObject* object, DiffuseMap** from)
{
    // Cleared before the first test, so a null result comes with a null *from and InitTextureMixer
    // cannot pick up a stale map.
    if (from)
        *from = nullptr;
    if (!object || object->GetNumMeshes() == 0)
        return nullptr;
    Material* material = object->GetMesh(0)->GetMaterial();
    if (!material)
        return nullptr;
    DiffuseMap* maps[] = {material->GetDiffuseMap(), material->GetDiffuseAlphaMap()};
    // The diffuse map is tried first. A map that has a frame count but a null first frame is
    // passed over just like an empty one, so the diffuse-alpha map still gets its turn.
    for (DiffuseMap* map : maps)
        if (map->GetFrameCount() > 0 && map->GetFrames()[0]) {
            if (from)
                *from = map;
            return static_cast<IDirect3DTexture9*>(map->GetFrames()[0]);
        }
    return nullptr;
}

// c holds red, green, blue, alpha, while D3DCOLOR_ARGB takes alpha first, hence c[3] in front.
// Channels are cut to 0..1 before the conversion, because a larger value would spill into its
// neighbour's bits, and then rounded: 0.5 gives 127.5 + 0.5, so 128.
D3DCOLOR FogChannelColour(const float c[4])
{
    auto channel = [](float v) -> DWORD {
        if (v >= 1)
            return 255;
        if (v <= 0)
            return 0;
        return DWORD(v * 255 + 0.5f);
    };
    return D3DCOLOR_ARGB(channel(c[3]), channel(c[0]), channel(c[1]), channel(c[2]));
}

// Out of line: inlined, the compiler mistakes the self-deletion through the
// texture's second base for a delete at an offset.
[[gnu::noinline]] void DropReference(RefCounter* object)
{
    object->Release();
}

// The surface effects' normal: the sum of three bump samples less 1.5 per
// channel, its horizontal part scaled by the reflection intensity. Returns
// the largest tangent of its tilt from the vertical per unit of intensity,
// from the channel ranges of every texel of every level (a filtered sample
// mixes texels, so it stays within them); below 0 when the texels cannot be
// read or the sum could lie flat.
float BumpTiltPerIntensity(IDirect3DTexture9* texture)
{
    if (!texture)
        return -1;
    // An inverted range: channels lie in 0..1, so the first texel taken replaces both ends.
    float lo[3] = {1, 1, 1}, hi[3] = {0, 0, 0};
    auto take = [&](float r, float g, float b) {
        const float c[3] = {r, g, b};
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], c[i]);
            hi[i] = std::max(hi[i], c[i]);
        }
    };
    for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc{};
        D3DLOCKED_RECT lr{};
        if (FAILED(texture->GetLevelDesc(level, &desc)))
            return -1;
        // DXT1 keeps its texels in blocks and is decoded by hand below. Other formats are read one
        // texel at a time through ReadTexel, so one for which TexelSize gives 0 ends the search
        // with "unknown".
        const bool dxt1 = desc.Format == D3DFMT_DXT1;
        if (!dxt1 && TexelSize(desc.Format) == 0)
            return -1;
        if (FAILED(texture->LockRect(level, &lr, nullptr, D3DLOCK_READONLY)))
            return -1;
        const auto* bits = static_cast<const BYTE*>(lr.pBits);
        // For DXT1 the pitch is the length of a row of blocks, each block being 8 bytes for 4 x 4
        // texels. The counts round up, so a level 2 texels wide still has one block.
        if (dxt1) {
            // Every texel of a block is one of its two end colours or a mix
            // of them, or black where a three-colour block uses code 3.
            for (UINT by = 0; by < (desc.Height + 3) / 4; ++by)
                for (UINT bx = 0; bx < (desc.Width + 3) / 4; ++bx) {
                    const BYTE* block = bits + by * UINT(lr.Pitch) + bx * 8;
                    // The end colours are little-endian 16-bit words with 5, 6 and 5 bits for red,
                    // green and blue: 0xF800 gives 31 / 31, full red, and no green or blue.
                    const unsigned c0 = block[0] | unsigned(block[1]) << 8, c1 = block[2] | unsigned(block[3]) << 8;
                    for (unsigned c : {c0, c1})
                        take(float(c >> 11) / 31.0f, float((c >> 5) & 63) / 63.0f, float(c & 31) / 31.0f);
                    // A first colour not above the second marks a three-colour block. Bytes 4 to 7
                    // hold sixteen 2-bit codes, and a code 3 there is black, which may lie outside
                    // the range of the end colours. In a four-colour block code 3 is a mix and
                    // needs no extra sample.
                    if (c0 <= c1)
                        for (int i = 4; i < 8; ++i)
                            for (int shift = 0; shift < 8; shift += 2)
                                if (((block[i] >> shift) & 3) == 3)
                                    take(0, 0, 0);
                }
        } else {
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x) {
                    D3DXCOLOR c;
                    ReadTexel(bits + y * UINT(lr.Pitch), desc.Format, x, &c);
                    take(c.r, c.g, c.b);
                }
        }
        texture->UnlockRect(level);
    }
    // A step of 8 bits more either way for the decoder's rounding.
    const float step = 1.0f / 255.0f;
    // The size of 3v - 1.5 is largest at one end of a channel's range, so testing both ends covers
    // everything between. With a range of 0.4 to 0.6 the widened ends give about -0.312 and 0.312,
    // so 0.312 is returned.
    auto most = [&](int i) { return std::max(std::fabs(3 * (lo[i] - step) - 1.5f), std::fabs(3 * (hi[i] + step) - 1.5f)); };
    // The smallest vertical part the summed normal can have. If it can reach zero, the tilt has no
    // upper limit and the result is "unknown". The negated comparison turns down a NaN as well. A
    // lowest blue of 0.9 gives about 1.188.
    const float flat = 3 * (lo[2] - step) - 1.5f;
    if (!(flat > 1e-3f))
        return -1;
    // The longest horizontal part over the shortest vertical one is an upper limit even if no
    // texel has both. With 0.312 on both axes and 1.188 upright it is about 0.371.
    return std::hypot(most(0), most(1)) / flat;
}

// Integer texel ranges of one axis that a look-up range [from, to) reads
// with wrapping: the whole axis, or one or two pieces.
std::vector<std::pair<LONG, LONG>> WrappedPieces(double from, double to, LONG size)
{
    // Both ends are widened to whole texels, so a partly touched texel is included. On an axis of
    // 100, the range -5 to 20 becomes [0, 20) from the part inside and [95, 100) from the part
    // that wraps below zero.
    const LONG a = LONG(std::floor(from)), b = LONG(std::ceil(to));
    // A range as long as the axis touches every texel. Returning one piece here also keeps the
    // wrapped pieces below from overlapping.
    if (b - a >= size)
        return {{0, size}};
    std::vector<std::pair<LONG, LONG>> pieces;
    if (std::max(a, LONG(0)) < std::min(b, size))
        pieces.emplace_back(std::max(a, LONG(0)), std::min(b, size));
    if (a < 0)
        pieces.emplace_back(a + size, size);
    if (b > size)
        pieces.emplace_back(0, b - size);
    return pieces;
}

// The parts of box that none of rects covers, as bands of whole rows.
std::vector<D3DRECT> UncoveredRects(const RECT& box, const std::vector<RECT>& rects)
{
    // The edges of the box and of the rectangles cut the box into a grid. Since no rectangle edge
    // runs through a cell, a cell is either wholly covered or wholly free, and testing its top
    // left corner settles it. Clamping the edges keeps the cells inside the box.
    std::vector<LONG> xs{box.left, box.right}, ys{box.top, box.bottom};
    for (const RECT& r : rects) {
        xs.push_back(std::clamp(r.left, box.left, box.right));
        xs.push_back(std::clamp(r.right, box.left, box.right));
        ys.push_back(std::clamp(r.top, box.top, box.bottom));
        ys.push_back(std::clamp(r.bottom, box.top, box.bottom));
    }
    // Edges must rise strictly: a repeated one would make a cell of no width or height.
    for (auto* edges : {&xs, &ys}) {
        std::sort(edges->begin(), edges->end());
        edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    }
    auto covered = [&](LONG x, LONG y) {
        for (const RECT& r : rects)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                return true;
        return false;
    };
    std::vector<D3DRECT> out;
    for (size_t j = 0; j + 1 < ys.size(); ++j)
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            if (covered(xs[i], ys[j]))
                continue;
            // Free neighbours in a row are joined, which keeps the list short. In a box 100 wide
            // with [0, 20) and [80, 100) covered over its full height, the edges are 0, 20, 80,
            // 100 and the one result spans 20 to 80.
            size_t end = i + 1;
            while (end + 1 < xs.size() && !covered(xs[end], ys[j]))
                ++end;
            out.push_back({xs[i], ys[j], xs[end], ys[j + 1]});
            // The loop's own increment then lands on end, which is either a covered cell or past
            // the last one.
            i = end - 1;
        }
    return out;
}

// Goes one level down. The type test must come before the cast, since the child list can hold
// objects of other types; type 0 is what this code takes for a GeomObject throughout.
void HideGeometryChildren(GeomObject* object)
{
    for (Object* child : object->GetChildren())
        if (child->GetType() == 0)
            static_cast<GeomObject*>(child)->SetVisible(false, true);
}

}  // namespace

// ---- WaterObjectMaterials ------------------------------------------------------------

WaterObjectMaterials::WaterObjectMaterials(GeomObject* object) : object(object)
{
    // A null object gives empty lists. Otherwise the two lists run parallel to the meshes, and a
    // slot is filled in both or in neither, so a null tells the passes to leave that mesh's
    // material alone.
    const unsigned count = object ? object->GetNumMeshes() : 0;
    originals.assign(count, nullptr);
    clones.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        Material* material = object->GetMesh(i)->GetMaterial();
        if (!UsesClonedMaps(material))
            continue;
        // The mesh keeps its own material here. The copy is put on it just for the length of a
        // pass, and because it is taken now, later edits to the original do not reach it.
        auto clone = std::make_unique<Material>(*material, material->GetName() + "_clone");
        for (int map : kClonedMaps)
            clone->SetMapPresent(map, false);
        clone->SetEffectNameTemplate("Basic.*");
        originals[i] = material;
        clones[i] = std::move(clone);
    }
}

// The clones are held by unique pointers, so a record can be moved but not copied. Moving hands
// over ownership without moving the materials themselves, and a container of records can grow or
// close a gap without disturbing them.
WaterObjectMaterials::WaterObjectMaterials(WaterObjectMaterials&&) noexcept = default;
WaterObjectMaterials& WaterObjectMaterials::operator=(WaterObjectMaterials&&) noexcept = default;
WaterObjectMaterials::~WaterObjectMaterials() = default;

bool WaterObjectMaterials::HasClones() const
{
    for (const auto& clone : clones)
        if (clone)
            return true;
    return false;
}

// ---- construction and set-up ---------------------------------------------------------

Water::Water()
{
    // D3DXMATRIX does not initialise itself, so this gives the member a defined value until
    // BeginPass stores the camera's projection in it.
    D3DXMatrixIdentity(&m_SavedProjection);
}

Water::~Water()
{
    // The blurs and the mixer go first because they were built on textures: the mixer draws into
    // m_pMixerTexture, so the reference to that texture is given up after the mixer is gone.
    m_pReflectionBlur.reset();
    m_pSpecularBlur.reset();
    m_pMixer.reset();
    if (m_pMixerTexture)
        DropReference(m_pMixerTexture);
    m_pMixerTexture = nullptr;
}

void Water::SetObjects(GeomObject* waterObject, GeomObject* simpleObject)
{
    m_pWaterObject = waterObject;
    m_pSimpleObject = simpleObject;
    // The planes are a snapshot of the water object's position at this call. After the object is
    // moved they stay where they were until UpdatePlanes runs again.
    UpdatePlanes();
}

void Water::SetEnvironmentTexture(IDirect3DCubeTexture9* texture)
{
    m_pEnvironmentTexture = texture;
    m_Pond.SetEnvironmentTexture(texture);
}

void Water::SetBumpTexture(IDirect3DTexture9* texture)
{
    m_pBumpTexture = texture;
    // The tilt is measured here, once per texture, because it locks and scans the mip levels, too
    // much work for each frame. If the texels change later, the texture has to be set again for
    // GetReflectionReadRegion to work from a true limit.
    m_fBumpTilt = BumpTiltPerIntensity(texture);
    m_Pond.SetBumpTexture(0, texture);
}

void Water::SetLightSystem(LightSystem* lights)
{
    m_Pond.EnableSpecularLightSource();
    m_Pond.SetLightSystem(lights);
}

void Water::SetUseReflectionDepth(bool use)
{
    m_Pond.SetUseReflectionDepthTexture(use);
    // AddAboveWaterObject looks at this flag as each object is added, so it has to be set before
    // the objects that are to take part in the reflection depth.
    m_bUseReflectionDepth = use;
}

void Water::SetReflectionFogColor(float r, float g, float b)
{
    m_ReflectionFogColor[0] = r;
    m_ReflectionFogColor[1] = g;
    m_ReflectionFogColor[2] = b;
}

void Water::SetClipPlaneShift(float shift)
{
    m_fClipPlaneShift = shift;
    UpdatePlanes();
}

void Water::SetUseTextureSpaceOptimization(bool use)
{
    m_bUseTextureSpaceOptimization = use;
    // RenderTextures stops writing the scale and offset once this is off, so they are put back to
    // neutral here. Otherwise the last frame's zoom would stay in the projection of later passes.
    if (!use) {
        m_Pond.SetTextureSpaceScale(1, 1, 1, 1);
        m_Pond.SetTextureSpaceOffset(0, 0);
    }
}

void Water::UpdatePlanes()
{
    if (!m_pWaterObject)
        return;
    const D3DXVECTOR3* position = m_pWaterObject->GetWorldPosition();
    if (!position)
        return;
    const D3DXVECTOR3 P = *position, up(0, 0, 1), down(0, 0, -1);
    const float s = m_fClipPlaneShift;
    // A clip plane keeps the side its normal points to. For water at height 10 and a shift of 0.5,
    // the reflection keeps what lies above 9.5 and the refraction what lies below 10.5, so a
    // positive shift makes the two passes overlap at the waterline. The water plane itself is not
    // shifted, as it is the mirror.
    D3DXPlaneFromPointNormal(&m_WaterPlane, &P, &up);
    const D3DXVECTOR3 below(P.x, P.y, P.z - s), above(P.x, P.y, P.z + s);
    D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
    D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
}

void Water::ReadTextureSizes(TuningControl& control, const std::string& prefix)
{
    // Quality 1 reads the "Low" keys and other values the "Hi" ones, for example
    // Water.ReflectionTexture.Low.Width, with 512 as the default. Refraction and depth sizes are
    // looked up only when refraction is used, and otherwise keep their present values.
    const std::string word = m_nQuality == 1 ? "Low" : "Hi";
    auto read = [&](const char* kind, int& width, int& height) {
        width = int(*control.GetValuePtr(prefix + kind + word + ".Width", 512));
        height = int(*control.GetValuePtr(prefix + kind + word + ".Height", 512));
    };
    if (m_bUseRefraction)
        read(".RefractionTexture.", m_nRefractionWidth, m_nRefractionHeight);
    read(".ReflectionTexture.", m_nReflectionWidth, m_nReflectionHeight);
    if (m_bUseRefraction)
        read(".DepthTexture.", m_nDepthWidth, m_nDepthHeight);
    read(".SpecularTexture.", m_nSpecularWidth, m_nSpecularHeight);
}

HRESULT Water::CreateRenderTargets()
{
    // The sizes come from tuning values, so they are clamped before the cast: a negative one would
    // turn into a huge unsigned number. The depth size has to be with the pond before
    // CreateDepthTarget is called further down.
    m_Pond.SetDepthTextureSize(UINT(std::max(m_nDepthWidth, 0)), UINT(std::max(m_nDepthHeight, 0)));
    HRESULT hr = S_OK;
    if (m_bUseRefraction) {
        hr = m_RefractionTarget.Create(m_pDevice, true, UINT(std::max(m_nRefractionWidth, 1)),
                                       UINT(std::max(m_nRefractionHeight, 1)));
        if (FAILED(hr))
            return hr;
    }
    hr = m_ReflectionTarget.Create(m_pDevice, true, UINT(std::max(m_nReflectionWidth, 1)),
                                   UINT(std::max(m_nReflectionHeight, 1)));
    // From here on a failure releases the targets made earlier in this call, so Init can start
    // over or fall back to the simple water without a half-built set.
    if (FAILED(hr)) {
        m_RefractionTarget.ReleaseSurfaces();
        return hr;
    }
    if (m_pSpecularSource) {
        // The highlight target borrows the reflection's depth buffer, which is why the reflection
        // target has to exist first. It lets RenderSpecular test its drawing against the scene
        // already drawn in the reflection pass.
        hr = m_SpecularTarget.Create(m_pDevice, true, UINT(std::max(m_nSpecularWidth, 1)),
                                     UINT(std::max(m_nSpecularHeight, 1)), D3DFMT_UNKNOWN,
                                     m_ReflectionTarget.GetDepthBuffer());
        if (FAILED(hr)) {
            m_ReflectionTarget.ReleaseSurfaces();
            m_RefractionTarget.ReleaseSurfaces();
            return hr;
        }
    }
    if (m_bUseRefraction) {
        hr = m_Pond.CreateDepthTarget();
        if (FAILED(hr)) {
            m_RefractionTarget.ReleaseSurfaces();
            m_ReflectionTarget.ReleaseSurfaces();
            m_SpecularTarget.ReleaseSurfaces();
            return hr;
        }
    }
    return hr;
}

// Gives null for a target that was not created, so callers need not test first. A created target
// that has no texture at the moment is asked to make it again, which is why the texture is fetched
// anew each time and not kept.
IDirect3DTexture9* Water::TargetTexture(CRenderToTexture& target)
{
    if (!target.IsCreated())
        return nullptr;
    if (!target.GetTexture())
        target.CreateRenderTarget();
    return target.GetTexture();
}

int Water::Init(TuningControl& control)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    m_pDevice = rsm->GetDevice();
    if (m_nQuality != 0) {
        // The surface needs the water object's first mesh; without one the
        // lake can only be the simple water.
        if (!m_pWaterObject || FAILED(m_Pond.SetSurfaceObject(*m_pWaterObject))) {
            LogPrint(&g_MainLog, "Error: Water has no water object with a mesh; using simple water.\n");
            m_nQuality = 0;
        }
    }
    if (m_nQuality != 0) {
        ReadTextureSizes(control, "Water");
        if (m_pBumpTexture)
            m_Pond.SetBumpTexture(0, m_pBumpTexture);
        HRESULT hr = CreateRenderTargets();
        if (FAILED(hr) && m_nQuality == 2)
            hr = CreateRenderTargets();
        if (FAILED(hr))
            m_nQuality = 0;
    }
    // Reached both when simple water was chosen and when the fuller set-up failed above. A failure
    // is therefore not reported to the caller: it shows as quality 0, with 0 returned as usual.
    if (m_nQuality == 0) {
        // One object may serve as both, and then it must stay visible, as it is the simple water.
        if (m_pWaterObject && m_pSimpleObject != m_pWaterObject)
            m_pWaterObject->SetVisible(false, true);
        InitTextureMixer(control, "Water");
        return 0;
    }

    // Placed between the blur's key and its setting, giving for instance
    // Water.ReflectionTexture.Smooth.Low.TotalBlur at quality 1 and
    // Water.ReflectionTexture.Smooth.TotalBlur otherwise.
    const std::string quality = m_nQuality == 1 ? ".Low." : ".";
    if (m_ReflectionTarget.IsCreated())
        SetupBlur(control, ".ReflectionTexture.", quality, true);
    if (m_SpecularTarget.IsCreated())
        SetupBlur(control, ".SpecularTexture.", quality, false);

    if (m_pSimpleObject && m_pSimpleObject != m_pWaterObject)
        m_pSimpleObject->SetVisible(false, true);
    IDirect3DTexture9* specular = nullptr;
    // The blurs draw, and Direct3D wants drawing between BeginScene and EndScene. This first run
    // gives the pond textures to start with, before a frame has been rendered. If the scene cannot
    // begin, specular stays null.
    if (m_pDevice && SUCCEEDED(m_pDevice->BeginScene())) {
        m_pReflectionTexture = m_pReflectionBlur ? m_pReflectionBlur->Render() : TargetTexture(m_ReflectionTarget);
        if (m_SpecularTarget.IsCreated())
            specular = m_pSpecularBlur ? m_pSpecularBlur->Render() : TargetTexture(m_SpecularTarget);
        m_pDevice->EndScene();
    }

    m_Pond.SetSpecularTexture(specular);
    if (!m_pWaterObject)
        LogPrint(&g_MainLog, "Failed to setup diffuse texture to water: Can't find water object!\n");
    else
        m_Pond.SetDiffuseTexture(FirstDiffuseFrame(m_pWaterObject, nullptr));
    if (m_bUseRefraction)
        m_Pond.SetRefractionTexture(TargetTexture(m_RefractionTarget));
    m_Pond.SetEnvironmentTexture(m_pEnvironmentTexture);
    m_Pond.SetReflectionTexture(m_pReflectionTexture);

    control.AddParameterLink("Water.ClipPlaneShift", [this](float v) { SetClipPlaneShift(v); });
    control.GetValuePtr("Water.UseTextureSpaceOptimization", 0);
    control.AddParameterLink("Water.UseTextureSpaceOptimization",
                             [this](float v) { SetUseTextureSpaceOptimization(v != 0); });
    const bool simpleDiffuse = *control.GetValuePtr("Water.UseSimpleDiffuseWater", 0) > 0.5f;

    m_Pond.SetDepthTextureEnabled(m_bUseRefraction);
    m_Pond.SetUseRefractionTexture(m_bUseRefraction);
    m_Pond.SetSimpleDiffuseWater(simpleDiffuse);
    m_Pond.SetLowQuality(m_nQuality == 1 ? 1 : 0);
    m_Pond.BindSettings("Water", control, true);
    return 0;
}

void Water::SetupBlur(TuningControl& control, const std::string& kind, const std::string& quality, bool reflection)
{
    const std::string Q = "Water" + kind + "Smooth";
    const bool advanced = *control.GetValuePtr(Q + ".UseAdvancedSettings", 0) > 0.5f;
    // The advanced settings measure strength by IterNum, the plain ones by TotalBlur. At zero or
    // less no blur is made, and the users of the target take its texture directly. The choice is
    // made once, here: raising the value later does not create a blur.
    const float strength = *control.GetValuePtr(Q + quality + (advanced ? "IterNum" : "TotalBlur"), 0);
    CRenderToTexture& target = reflection ? m_ReflectionTarget : m_SpecularTarget;
    std::unique_ptr<CRandomBlur>& blur = reflection ? m_pReflectionBlur : m_pSpecularBlur;
    if (strength > 0) {
        const int size = int(*control.GetValuePtr(Q + quality + "Size", 512));
        blur = std::make_unique<CRandomBlur>(m_pDevice, TargetTexture(target), size, size, reflection);
        CRandomBlur* b = blur.get();
        if (reflection) {
            control.GetValuePtr(Q + ".ModulateFactor", 1);
            control.AddParameterLink(Q + ".ModulateFactor", [b](float v) { b->SetModulateFactor(v); });
        }
        if (advanced)
            control.AddParameterLink(Q + quality + "IterNum", Q + quality + "StepNum", Q + quality + "Disp",
                                     [b](float iterNum, float stepNum, float disp) {
                                         // The blur counts passes as steps and copies per pass as iterations.
                                         b->SetAdvancedParams(int(iterNum), int(stepNum), disp);
                                     });
        else
            control.AddParameterLink(Q + quality + "TotalBlur", [b](float v) { b->SetTotalBlur(int(v)); });
    }
    // Outside the strength test, because the reflection's clear colour matters with or without a
    // blur.
    if (reflection)
        control.AddParameterLink("Water.ReflectionTexture.BackgroundColor.r",
                                 "Water.ReflectionTexture.BackgroundColor.g",
                                 "Water.ReflectionTexture.BackgroundColor.b", [this](float r, float g, float b) {
                                     m_ReflectionTarget.SetClearColor(D3DXCOLOR(r, g, b, 1));
                                 });
}

void Water::InitTextureMixer(TuningControl& control, const std::string& prefix)
{
    if (!m_pSimpleObject) {
        LogPrint(&g_MainLog, "Failed to setup diffuse texture to water: Can't find water object!\n");
        return;
    }
    DiffuseMap* map = nullptr;
    // The picture is fetched before ReplaceMixerFrames empties the map. The mixer gets it as both
    // inputs, moves the two layers at different speeds and draws them into a texture that then
    // takes the picture's place in the map.
    IDirect3DTexture9* source = FirstDiffuseFrame(m_pSimpleObject, &map);
    if (!source)
        return;
    m_pMixerMap = map;
    D3DSURFACE_DESC desc{};
    if (FAILED(source->GetLevelDesc(0, &desc)))
        return;
    // A second call gives back the earlier texture before replacing it. The reference added below
    // is the one that this line or the destructor releases.
    if (m_pMixerTexture)
        DropReference(m_pMixerTexture);
    m_pMixerTexture = new CManagedTexture(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                          D3DPOOL_DEFAULT);
    m_pMixerTexture->AddRef();
    IDirect3DTexture9* target = m_pMixerTexture->GetTexture();
    if (!target)
        return;
    m_pMixer = std::make_unique<TextureMixer>(source, source, target);
    TextureMixer* mixer = m_pMixer.get();
    const std::string k = prefix + ".TextureMixer.";
    control.GetValuePtr(k + "MixMode", 0);
    control.GetValuePtr(k + "MoveSpeed1.X", 0.003f);
    control.GetValuePtr(k + "MoveSpeed1.Y", -0.04f);
    control.GetValuePtr(k + "MoveSpeed2.X", -0.02f);
    control.GetValuePtr(k + "MoveSpeed2.Y", -0.03f);
    control.AddParameterLink(k + "MixMode", [mixer](float v) { mixer->SetMixMode(unsigned(v)); });
    control.AddParameterLink(k + "MoveSpeed1.X", k + "MoveSpeed1.Y",
                             [mixer](float x, float y) { mixer->SetMoveSpeed1(D3DXVECTOR2(x, y)); });
    control.AddParameterLink(k + "MoveSpeed2.X", k + "MoveSpeed2.Y",
                             [mixer](float x, float y) { mixer->SetMoveSpeed2(D3DXVECTOR2(x, y)); });
    // Comes after the mixer has been given the source, since this call removes the source from the
    // map.
    ReplaceMixerFrames();
    control.GetValuePtr(k + "Alpha", 1);
    DiffuseMap* alphaMap = m_pMixerMap;
    // The alpha is expected within 0..1, as the product must fit a byte. The cast drops the
    // fraction, so 1 gives 255 and 0.5 gives 127.
    control.AddParameterLink(k + "Alpha", [alphaMap](float v) { alphaMap->SetAlpha(uint8_t(v * 255)); });
}

void Water::ReplaceMixerFrames()
{
    if (!m_pMixerMap || !m_pMixerTexture)
        return;
    // Clearing first leaves the mix as the map's one frame. If the managed texture has nothing to
    // give, the map stays empty, and RenderTextures takes a frame count of 0 as the sign to try
    // again.
    m_pMixerMap->ClearFrames();
    if (IDirect3DTexture9* texture = m_pMixerTexture->GetTexture())
        m_pMixerMap->AddFrame(texture);
}

// ---- object lists --------------------------------------------------------------------

void Water::AddUnderwaterObject(GeomObject* object)
{
    if (!object)
        return;
    // There is no test for duplicates: an object added twice has two records, is drawn twice in
    // the refraction, and needs two removals. The copies of its materials are made at this moment.
    m_UnderwaterRecords.emplace_back(object);
    m_Pond.AddDepthObject(object);
}

void Water::RemoveUnderwaterObject(GeomObject* object)
{
    for (auto it = m_UnderwaterRecords.begin(); it != m_UnderwaterRecords.end(); ++it)
        if (it->object == object) {
            m_UnderwaterRecords.erase(it);
            break;
        }
    m_Pond.RemoveDepthObject(object);
}

void Water::AddAboveWaterObject(GeomObject* object)
{
    if (!object)
        return;
    m_ReflectionQueue.AddObject(object);
    m_AboveWaterObjects.push_back(object);
    // The list of boxes grows in step with the object list, because CannotReachReflection uses one
    // index for both. A record of materials is kept only for an object that has something to swap.
    m_ReachBoxes.emplace_back();
    WaterObjectMaterials record(object);
    if (record.HasClones())
        m_ReflectionRecords.push_back(std::move(record));
    if (m_bUseReflectionDepth)
        m_Pond.AddReflectionDepthObject(object);
}

void Water::RemoveReflectedObject(GeomObject* object)
{
    m_ReflectionQueue.RemoveObject(object);
    // The queue holds an object's parts once per AddObject: so does the list.
    auto it = std::find(m_AboveWaterObjects.begin(), m_AboveWaterObjects.end(), object);
    if (it != m_AboveWaterObjects.end()) {
        // The box goes first, since its index is worked out from the iterator, which erasing from
        // the object list would invalidate.
        m_ReachBoxes.erase(m_ReachBoxes.begin() + (it - m_AboveWaterObjects.begin()));
        m_AboveWaterObjects.erase(it);
    }
}

void Water::AddUnderwaterObjects(Scene& scene, const std::string& pattern)
{
    // An invalid pattern matches nothing (the scene logs it).
    for (Object* object : scene.FindObjects(pattern))
        if (object && object->GetType() == 0)
            AddUnderwaterObject(static_cast<GeomObject*>(object));
}

void Water::AddAboveWaterObjects(Scene& scene, const std::string& pattern)
{
    for (Object* object : scene.FindObjects(pattern))
        if (object && object->GetType() == 0)
            AddAboveWaterObject(static_cast<GeomObject*>(object));
}

void Water::AddUnderwaterObjectsFromFile(Scene& scene, const char* fileName)
{
    std::vector<std::string> lines;
    LoadStringsFile(fileName, lines);
    // Each line is a pattern of its own. An object that matches two lines is added twice, as
    // nothing here merges the results.
    for (const std::string& line : lines)
        AddUnderwaterObjects(scene, line);
}

void Water::AddAboveWaterObjectsFromFile(Scene& scene, const char* fileName)
{
    std::vector<std::string> lines;
    LoadStringsFile(fileName, lines);
    for (const std::string& line : lines)
        AddAboveWaterObjects(scene, line);
}

// ---- the passes ----------------------------------------------------------------------

int Water::RenderTextures(Camera* camera)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    if (m_nQuality != 0 && camera && m_pDevice) {
        // Has to come before the read region is worked out, because GetReflectionReadRegion takes
        // its camera from the pond.
        m_Pond.SetCamera(camera);
        D3DVIEWPORT9 viewport{};
        m_pDevice->GetViewport(&viewport);
        if (m_bUseTextureSpaceOptimization && m_pWaterObject && viewport.Width && viewport.Height) {
            float minX, minY, maxX, maxY;
            m_pWaterObject->GetScreenRect(*camera, minX, minY, maxX, maxY);
            const float W = float(viewport.Width), H = float(viewport.Height);
            // The water's screen rectangle as fractions of the viewport, widened by 0.04 on each
            // side, so that look-ups bent a little by the waves still find drawn texels.
            const float uMin = minX / W - 0.04f, uMax = maxX / W + 0.04f;
            const float vMin = minY / H - 0.04f, vMax = maxY / H + 0.04f;
            // The scale stretches the rectangle over the whole target. For 500 to 900 of 1000
            // pixels the fractions are 0.46 and 0.94, the scale 1 / 0.48 or about 2.08, and the
            // offset 1 - 1.4 = -0.4, minus the centre in -1..1 coordinates. Screen y runs
            // downwards, so the vertical offset is plus the centre, and BeginPass picks the sign
            // for its pass.
            m_Pond.SetTextureSpaceScale(1 / (uMax - uMin), 1 / (vMax - vMin), 1, 1);
            m_Pond.SetTextureSpaceOffset(1 - uMin - uMax, 1 - vMin - vMax);
        }
        rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        rsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        // What the surface will read of the reflection (the blur's result,
        // else the target itself), for the pass and the blur to draw.
        m_ReflectionRead.reset();
        if (m_bLimitReflection && m_ReflectionTarget.IsCreated())
            m_ReflectionRead = m_pReflectionBlur ? GetReflectionReadRegion(m_pReflectionBlur->GetWidth(),
                                                                           m_pReflectionBlur->GetHeight())
                                                 : GetReflectionReadRegion(int(m_ReflectionTarget.GetWidth()),
                                                                           int(m_ReflectionTarget.GetHeight()));
        // The reflection has to come before the highlights, which are tested against the depth it
        // leaves behind.
        if (m_ReflectionTarget.IsCreated()) {
            D3DPERF_BeginEvent(0, L"Render_water_reflection_texture");
            RenderReflection(camera);
            D3DPERF_EndEvent();
        }
        if (m_SpecularTarget.IsCreated()) {
            D3DPERF_BeginEvent(0, L"Render_water_specular_texture");
            RenderSpecular(camera);
            D3DPERF_EndEvent();
        }
        if (m_RefractionTarget.IsCreated()) {
            D3DPERF_BeginEvent(0, L"Render_water_refraction_texture");
            RenderRefraction(camera);
            D3DPERF_EndEvent();
        }
    }
    // Independent of the quality and the camera, as the mixer belongs to the simple water.
    if (m_pMixer && m_pDevice) {
        m_pMixer->Render(m_pDevice);
        IDirect3DTexture9* current = m_pMixerTexture ? m_pMixerTexture->GetTexture() : nullptr;
        // The managed texture can hand out a different texture than the one the map shows. Then
        // both the mixer's target and the map's frame are renewed, or the mixer would draw into
        // one texture while the map showed another.
        if (current && m_pMixerMap &&
            (m_pMixerMap->GetFrameCount() == 0 || m_pMixerMap->GetFrames()[0] != current)) {
            m_pMixer->SetTarget(current);
            ReplaceMixerFrames();
        }
    }
    // The pond draws the surface itself in Render, so the object is kept out of the ordinary scene
    // drawing. This comes last because the steps above still use the object, for its screen
    // rectangle among others.
    if (m_nQuality != 0 && m_pWaterObject) {
        m_pWaterObject->SetVisible(false);
        HideGeometryChildren(m_pWaterObject);
    }
    return 0;
}

void Water::BeginPass(Camera* camera, bool mirroredOffset, const D3DXPLANE* clipPlane)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->PushStates();
    // There is one slot for the saved projection, so passes cannot be nested: EndPass has to run
    // before the next BeginPass.
    m_SavedProjection = camera->GetProjectionMatrix();
    const D3DXVECTOR4& scale = m_Pond.GetProjectionScale();
    const D3DXVECTOR4& shift = m_Pond.GetProjectionShift();
    D3DXMATRIX T, S;
    // With row vectors the factors apply from left to right: project, shift, then scale. A point
    // at 0.88 with shift -0.4 and scale 2.08 lands at about 1, the edge of the target. The
    // vertical shift is negated for the upright refraction view but not for the mirrored ones,
    // whose picture is upside down.
    D3DXMatrixTranslation(&T, shift.x, mirroredOffset ? -shift.y : shift.y, 0);
    D3DXMatrixScaling(&S, scale.x, scale.y, 1);
    camera->GetProjectionMatrix() = m_SavedProjection * T * S;
    camera->Apply(m_pDevice);
    if (clipPlane) {
        rsm->SetClipPlane(*clipPlane);
        rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    }
}

void Water::EndPass(Camera* camera)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    // Mirroring and projection are undone before Apply, so the device gets the camera's normal
    // matrices. The states pushed by BeginPass come back last.
    camera->SetMirrored(false);
    camera->GetProjectionMatrix() = m_SavedProjection;
    camera->Apply(m_pDevice);
    rsm->PopStates();
}

void Water::RenderReflection(Camera* camera)
{
    // Leaving here needs no EndPass, because neither the camera nor the states have been touched
    // yet.
    if (!camera || FAILED(m_ReflectionTarget.Begin(true)))
        return;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // The plane and the mirroring are set before BeginPass, which applies the camera to the
    // device.
    camera->SetReflectionPlane(m_WaterPlane.a, m_WaterPlane.b, m_WaterPlane.c, m_WaterPlane.d);
    camera->SetMirrored(true);
    BeginPass(camera, false, &m_ReflectionClipPlane);
    // Only the texels the surface reads, through the blur, need drawing:
    // a scissor over their box. Where the read pieces wrap round the edges
    // the box is most of the target, so the parts of it between the pieces
    // get the nearest depth, which the draws' depth test refuses. The
    // highlight pass depth-tests against this buffer: not with one.
    RECT savedScissor{}, box{};
    bool scissored = false;
    std::vector<RECT> pieces;  // set when the texels between them are masked
    if (m_ReflectionRead) {
        const LONG W = LONG(m_ReflectionTarget.GetWidth()), H = LONG(m_ReflectionTarget.GetHeight());
        const std::vector<RECT> source =
            m_pReflectionBlur ? m_pReflectionBlur->GetSourceRegion(*m_ReflectionRead, UINT(W), UINT(H))
                              : *m_ReflectionRead;
        // Starts inverted, so the first rectangle sets all four sides. If nothing is read, it
        // stays inverted, both tests below fail, and the pass draws without scissor or mask.
        box = {W, H, 0, 0};
        for (const RECT& r : source)
            box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
                   std::max(box.bottom, r.bottom)};
        box = {std::max(box.left, LONG(0)), std::max(box.top, LONG(0)), std::min(box.right, W),
               std::min(box.bottom, H)};
        if (box.left < box.right && box.top < box.bottom && (box.right - box.left) * (box.bottom - box.top) < W * H) {
            m_pDevice->GetScissorRect(&savedScissor);
            m_pDevice->SetScissorRect(&box);
            rsm->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
            scissored = true;
        }
        if (m_ReflectionTarget.GetDepthBuffer() && !m_SpecularTarget.IsCreated() && box.left < box.right &&
            box.top < box.bottom) {
            const std::vector<D3DRECT> between = UncoveredRects(box, source);
            if (!between.empty()) {
                // Depth 0 is the nearest value. With strips read at 0 to 20 and 80 to 100 of a
                // target 100 wide, the box is the whole target and the scissor saves nothing, but
                // the 60 columns between are shut off by this clear.
                m_pDevice->Clear(DWORD(between.size()), between.data(), D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
                pieces = source;
            }
        }
    }
    if (m_bReflectionFogEnabled) {
        rsm->SetRenderState(D3DRS_FOGENABLE, TRUE);
        rsm->SetRenderState(D3DRS_FOGCOLOR, FogChannelColour(m_ReflectionFogColor));
        // The fog density state takes a DWORD that holds the bits of a float. A plain conversion
        // would turn 0.5 into 0, so the bytes are copied.
        DWORD density;
        std::memcpy(&density, &m_fReflectionFogDensity, sizeof density);
        rsm->SetRenderState(D3DRS_FOGDENSITY, density);
    }
    // These run with the target, the mirrored camera and any scissor in place, but before the
    // materials are swapped. The later set runs after the materials are back and before the target
    // is closed.
    for (const Callback& callback : m_BeforeReflection)
        callback();
    for (WaterObjectMaterials& record : m_ReflectionRecords) {
        if (!record.HasClones() || record.object->GetNumMeshes() == 0)
            continue;
        for (unsigned i = 0; i < record.object->GetNumMeshes() && i < record.clones.size(); ++i)
            if (record.clones[i]) {
                Mesh* mesh = record.object->GetMesh(i);
                // Read again each time, so that what is put back after the pass is the material
                // the mesh has now, not the one it had when the record was made. The mesh count
                // may have changed since, hence the second limit in the loop.
                record.originals[i] = mesh->GetMaterial();
                mesh->SetMaterial(record.clones[i].get());
            }
    }
    // Runs of big meshes' triangles that lie wholly outside the view (or
    // the scissor) give no pixel.
    // Where the texels between the read pieces are masked, a run must reach
    // one of the pieces.
    std::vector<D3DXPLANE> cull;
    std::vector<std::vector<D3DXPLANE>> volumes;
    if (m_bCullTriangleRuns) {
        // Uses the projection as shifted and scaled by BeginPass, since the planes have to match
        // what lands in this target.
        const D3DXMATRIX viewProjection = camera->GetViewMatrix() * camera->GetProjectionMatrix();
        const UINT W = m_ReflectionTarget.GetWidth(), H = m_ReflectionTarget.GetHeight();
        cull = ClipVolumePlanes(viewProjection, scissored ? &box : nullptr, W, H);
        // A piece's near and far planes are the view's, already in cull:
        // its sides alone narrow it.
        for (const RECT& piece : pieces) {
            volumes.push_back(ClipVolumePlanes(viewProjection, &piece, W, H));
            // Relies on ClipVolumePlanes listing the four sides before near and far.
            volumes.back().resize(4);
        }
        Mesh::SetDrawCullPlanes(&cull);
        Mesh::SetDrawCullVolumes(&volumes);
    }
    // An object none of whose meshes can reach a drawn texel sits the pass
    // out: its draws would cost their whole set-up for no pixel.
    m_HiddenForReflection.clear();
    if (m_bCullTriangleRuns) {
        // Works on a copy, because cull is already in use by Mesh through its pointer and must not
        // gain the water plane or be rescaled.
        std::vector<D3DXPLANE> reach = cull;
        reach.push_back(m_ReflectionClipPlane);  // what lies under the water is clipped away
        reach = UnitPlanes(reach);
        std::vector<std::vector<D3DXPLANE>> unitVolumes;
        for (const std::vector<D3DXPLANE>& volume : volumes)
            unitVolumes.push_back(UnitPlanes(volume));
        for (size_t i = 0; i < m_AboveWaterObjects.size(); ++i) {
            GeomObject* object = m_AboveWaterObjects[i];
            // Testing visibility first means the list holds just the objects hidden here. One that
            // was hidden before the pass stays hidden afterwards, and one listed twice is entered
            // once.
            if (object->IsVisible() && CannotReachReflection(i, reach, unitVolumes)) {
                object->SetVisible(false);
                m_HiddenForReflection.push_back(object);
            }
        }
    }
    m_ReflectionQueue.Render(camera);
    for (GeomObject* object : m_HiddenForReflection)
        object->SetVisible(true);
    // Mesh holds pointers to the two local vectors, so both have to be cleared before this
    // function returns. Left set, later draws would also be culled by this pass's planes.
    Mesh::SetDrawCullPlanes(nullptr);
    Mesh::SetDrawCullVolumes(nullptr);
    for (WaterObjectMaterials& record : m_ReflectionRecords)
        for (unsigned i = 0; i < record.object->GetNumMeshes() && i < record.originals.size(); ++i)
            if (record.originals[i])
                record.object->GetMesh(i)->SetMaterial(record.originals[i]);
    for (const Callback& callback : m_AfterReflection)
        callback();
    // The rectangle was set on the device directly, so PopStates in EndPass does not bring it
    // back. The switch for the scissor test went through the state manager and is restored there.
    if (scissored)
        m_pDevice->SetScissorRect(&savedScissor);
    m_ReflectionTarget.End();
    EndPass(camera);
}

// Answers true only when the object's box proves that no drawn texel can be reached; in doubt the
// object is drawn. The box is kept from frame to frame and worked out again when the world matrix
// or the number of meshes differs from the stored ones.
bool Water::CannotReachReflection(size_t index, const std::vector<D3DXPLANE>& reach,
                                  const std::vector<std::vector<D3DXPLANE>>& volumes)
{
    GeomObject* object = m_AboveWaterObjects[index];
    ReachBox& box = m_ReachBoxes[index];
    const D3DXMATRIX& world = object->GetWorldMatrix();
    const unsigned meshes = object->GetNumMeshes();
    if (box.meshes != meshes || std::memcmp(&box.world, &world, sizeof world) != 0) {
        box.world = world;
        box.meshes = meshes;
        box.lo = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
        box.hi = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        box.usable = meshes > 0;
        for (unsigned i = 0; i < meshes && box.usable; ++i) {
            D3DXVECTOR3 corners[8];
            box.usable = MeshWorldCorners(*object->GetMesh(i), world, corners);
            for (int c = 0; c < 8 && box.usable; ++c) {
                // One infinite or NaN coordinate spoils the sum, so a single test covers three.
                // The box is then unusable and the object is drawn.
                box.usable = std::isfinite(corners[c].x + corners[c].y + corners[c].z);
                D3DXVec3Minimize(&box.lo, &box.lo, &corners[c]);
                D3DXVec3Maximize(&box.hi, &box.hi, &corners[c]);
            }
        }
    }
    if (!box.usable)
        return false;
    // A mesh may be switched to be drawn without bounds culling, or skinned,
    // after its box was kept: then its box does not stand for it.
    for (unsigned i = 0; i < meshes; ++i) {
        const Mesh* mesh = object->GetMesh(i);
        if (!mesh->GetCullByBounds() || mesh->GetHardwareSkinning())
            return false;
    }
    if (BoxBehindAPlane(box.lo, box.hi, reach))
        return true;
    if (volumes.empty())
        return false;
    // The object has to be outside each of the read pieces. Something in the gap between a left
    // and a right strip is behind a side plane of both and is left out; being outside just one of
    // them is not enough.
    for (const std::vector<D3DXPLANE>& volume : volumes)
        if (!BoxBehindAPlane(box.lo, box.hi, volume))
            return false;
    return true;
}

void Water::RenderRefraction(Camera* camera)
{
    if (!camera || FAILED(m_RefractionTarget.Begin(true)))
        return;
    // The camera is not mirrored in this pass, so the vertical shift has to be negated.
    BeginPass(camera, true, &m_RefractionClipPlane);
    std::vector<D3DXPLANE> cull;
    if (m_bCullTriangleRuns) {
        cull = ClipVolumePlanes(camera->GetViewMatrix() * camera->GetProjectionMatrix(), nullptr, 0, 0);
        Mesh::SetDrawCullPlanes(&cull);
    }
    for (WaterObjectMaterials& record : m_UnderwaterRecords) {
        GeomObject* object = record.object;
        if (!object->IsVisible())
            continue;
        // The frustum test is used only if at least one mesh allows culling by its bounds. An
        // object whose meshes all refuse it is drawn wherever it is, since its bounds may not
        // stand for it.
        bool culls = false;
        for (unsigned c = 0; c < object->GetNumMeshes(); ++c)
            culls = culls || object->GetMesh(c)->GetCullByBounds();
        if (culls && !object->IsInFrustum())
            continue;
        const bool hasClones = record.HasClones();
        for (unsigned c = 0; c < object->GetNumMeshes(); ++c) {
            Mesh* mesh = object->GetMesh(c);
            // The mesh's own cull mode, a different thing from the plane list of the same name
            // above. It is put back after the draw, because the meshes are shared with the normal
            // rendering, while here both sides of the triangles are drawn.
            const DWORD cull = mesh->GetCullModeOverride();
            mesh->SetCullModeOverride(D3DCULL_NONE);
            if (hasClones && c < record.clones.size() && record.clones[c])
                mesh->SetMaterial(record.clones[c].get());
            object->RenderMesh(m_pDevice, c);
            if (hasClones && c < record.originals.size() && record.originals[c])
                mesh->SetMaterial(record.originals[c]);
            mesh->SetCullModeOverride(cull);
        }
    }
    Mesh::SetDrawCullPlanes(nullptr);
    m_RefractionTarget.End();
    EndPass(camera);
}

void Water::RenderSpecular(Camera* camera)
{
    if (!camera || FAILED(m_SpecularTarget.Begin(false)))
        return;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // Clears the colour alone. The depth is left from the reflection pass, so things standing in
    // front of a highlight in the mirrored view can hide it.
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    camera->SetReflectionPlane(m_WaterPlane.a, m_WaterPlane.b, m_WaterPlane.c, m_WaterPlane.d);
    camera->SetMirrored(true);
    // No clip plane yet: the sources draw unclipped, and the plane is set further down for the
    // occluders.
    BeginPass(camera, false, nullptr);
    if (m_pSpecularSource)
        for (int i = 0; i < m_pSpecularSource->GetCount(); ++i)
            if (IWaterSpecularSource* source = m_pSpecularSource->GetSource(i)) {
                source->Prepare();
                source->Render();
            }
    // Made on first use and kept. With all colours at zero the occluders come out black and blot
    // out the highlights behind them.
    if (!m_pSpecularOccluderMaterial) {
        m_pSpecularOccluderMaterial = std::make_unique<Material>();
        D3DMATERIAL9& c = m_pSpecularOccluderMaterial->GetColours();
        c.Diffuse = c.Ambient = c.Specular = c.Emissive = {0, 0, 0, 0};
        c.Power = 0;
    }
    rsm->SetClipPlane(m_WaterPlane);
    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    // Fog would tint the black, and blending or the alpha test could let a highlight show through,
    // so all three are off for the occluders. EndPass brings the earlier states back.
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    DrawWithMaterial(m_SpecularOccluders, m_pSpecularOccluderMaterial.get());
    m_SpecularTarget.End();
    EndPass(camera);
}

void Water::DrawWithMaterial(const std::vector<GeomObject*>& objects, Material* material)
{
    for (GeomObject* object : objects) {
        if (!object)
            continue;
        // The list is also the queue of a walk through the whole subtree: nodes added at the end
        // are visited in turn. It is indexed because adding can move its storage. The flags are
        // noted before anything is shown, so each node gets its own value back afterwards.
        std::vector<std::pair<GeomObject*, bool>> shown{{object, object->IsVisible()}};
        for (size_t at = 0; at < shown.size(); ++at)
            for (Object* child : shown[at].first->GetChildren())
                if (child->GetType() == 0) {
                    auto* node = static_cast<GeomObject*>(child);
                    shown.emplace_back(node, node->IsVisible());
                }
        for (auto& [node, visible] : shown)
            node->SetVisible(true);
        for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
            Mesh* mesh = object->GetMesh(i);
            Material* own = mesh->GetMaterial();
            // A null material means the meshes are drawn with their own.
            if (material)
                mesh->SetMaterial(material);
            object->RenderMesh(m_pDevice, i);
            if (material)
                mesh->SetMaterial(own);
        }
        for (auto& [node, visible] : shown)
            node->SetVisible(visible);
    }
}

int Water::Render()
{
    if (m_nQuality == 0)
        return 0;
    IDirect3DTexture9* specular = nullptr;
    if (m_SpecularTarget.IsCreated()) {
        specular = TargetTexture(m_SpecularTarget);
        if (m_pSpecularBlur) {
            // Handed over each frame, since TargetTexture may have had to make the texture again.
            m_pSpecularBlur->SetSourceTexture(specular);
            D3DPERF_BeginEvent(0, L"Blur_water_specular");
            specular = m_pSpecularBlur->Render();
            D3DPERF_EndEvent();
        }
    }
    m_Pond.SetSpecularTexture(specular);
    if (m_ReflectionTarget.IsCreated()) {
        IDirect3DTexture9* reflection = TargetTexture(m_ReflectionTarget);
        if (m_pReflectionBlur) {
            m_pReflectionBlur->SetSourceTexture(reflection);
            // Limits the blur to the texels the surface will read, the same region from which
            // RenderReflection worked out what to draw. The two have to agree, or the blur would
            // take in texels that were not drawn.
            if (m_ReflectionRead)
                m_pReflectionBlur->SetResultRegion(*m_ReflectionRead);
            D3DPERF_BeginEvent(0, L"Blur_water_reflection");
            reflection = m_pReflectionBlur->Render();
            D3DPERF_EndEvent();
        }
        m_pReflectionTexture = reflection;
        m_Pond.SetReflectionTexture(reflection);
    }
    if (m_bUseRefraction)
        m_Pond.SetRefractionTexture(TargetTexture(m_RefractionTarget));
    D3DPERF_BeginEvent(0, L"Render_water");
    m_Pond.Render();
    D3DPERF_EndEvent();
    return 0;
}

// No value means the region is unknown and the whole target must be drawn; an empty list means
// nothing is read. Otherwise the surface's box is projected, turned into texture coordinates,
// widened by the largest bend the waves can cause, and wrapped into at most four rectangles.
std::optional<std::vector<RECT>> Water::GetReflectionReadRegion(int width, int height)
{
    Camera* camera = m_Pond.GetCamera();
    D3DXVECTOR3 lo, hi;
    const float attenuationMin = m_Pond.GetBumpAttenuationMin(), attenuationMax = m_Pond.GetBumpAttenuationMax();
    const float intensity = std::fabs(m_Pond.GetReflectIntensity());
    // The tilt was found for this one bump map, and the distance fade keeps
    // the intensity's scale within 0..1 only when its range is not empty.
    if (!camera || width <= 0 || height <= 0 || m_fBumpTilt < 0 || m_Pond.GetBumpTexture(0) != m_pBumpTexture ||
        m_Pond.GetBumpTexture(1) || m_Pond.GetBumpTexture(2) || !(attenuationMax > attenuationMin) ||
        !std::isfinite(intensity) || !m_Pond.GetSurface().GetWorldBounds(lo, hi))
        return std::nullopt;
    // The surface's picture in the projection the pond draws it with: the
    // box's corners in front of the near plane and where its edges cross it.
    camera->UpdateViewMatrix();
    const D3DXMATRIX m = camera->GetViewMatrix() * camera->GetProjectionMatrix();
    float clip[8][4];
    for (int i = 0; i < 8; ++i) {
        // The bits of the index choose the corner: 1 for x, 2 for y, 4 for z. Corner 5 has the
        // high x, low y and high z.
        const float p[3] = {i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
        for (int c = 0; c < 4; ++c)
            clip[i][c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
    }
    // Values outside -1..1 and inverted, so if no point is added, the minimum stays above the
    // maximum and the case can be told apart below.
    float minX = 2, minY = 2, maxX = -2, maxY = -2;
    bool bounded = true;
    auto add = [&](const float* p) {
        // Dividing by a w at or near zero, or below it, gives no usable screen position, so the
        // attempt is given up. A NaN fails the test too.
        if (!(p[3] > 1e-6f)) {
            bounded = false;
            return;
        }
        // Clamped to the screen, because parts of the surface outside it are not drawn and so read
        // nothing.
        const float x = std::clamp(p[0] / p[3], -1.0f, 1.0f), y = std::clamp(p[1] / p[3], -1.0f, 1.0f);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    };
    for (int i = 0; i < 8; ++i) {
        if (clip[i][2] >= 0)
            add(clip[i]);
        // Setting a bit that is clear leads to the corner at the other end of an edge. Where the
        // bit is already set, j equals i and the step is skipped, so each of the twelve edges is
        // looked at once.
        for (int bit : {1, 2, 4}) {
            const int j = i | bit;
            if (j == i || (clip[i][2] >= 0) == (clip[j][2] >= 0))
                continue;
            // Clip-space z is 0 on the near plane. For ends at -1 and 3 this gives -1 / -4 = 0.25,
            // a quarter of the way along. The signs differ here, so the divisor is not zero.
            const float t = clip[i][2] / (clip[i][2] - clip[j][2]);
            float p[4];
            for (int c = 0; c < 4; ++c)
                p[c] = clip[i][c] + t * (clip[j][c] - clip[i][c]);
            add(p);
        }
    }
    if (!bounded || !std::isfinite(minX + maxX + minY + maxY))
        return std::nullopt;
    if (minX > maxX)
        return std::vector<RECT>{};  // wholly behind the eye: nothing is read
    // Where the effects look up the reflection: the screen position through
    // the projection scale and shift, moved by the reflected ray's deviation
    // from the flat mirror, at most 2 sin t (1 + sin t) on either axis for a
    // normal tilted by t.
    const D3DXVECTOR4& scale = m_Pond.GetProjectionScale();
    const D3DXVECTOR4& shift = m_Pond.GetProjectionShift();
    const double tangent = double(intensity) * double(m_fBumpTilt);
    // The sine of the angle whose tangent is given. A tangent of 0.1 gives a sine of about 0.0995
    // and a deviation of about 0.219, which is some 112 texels on a target 512 wide.
    const double sine = tangent / std::sqrt(1 + tangent * tangent);
    const double deviation = 2 * sine * (1 + sine);
    // Turns -1..1 into 0..1 after the same shift and scale that BeginPass puts into the
    // projection. Here v grows upwards with y, unlike ordinary texture coordinates, because the
    // reflection was drawn mirrored; that is also why shift.y is subtracted.
    const double u0 = (double(minX) + shift.x) * scale.x * 0.5 + 0.5, u1 = (double(maxX) + shift.x) * scale.x * 0.5 + 0.5;
    const double v0 = (double(minY) - shift.y) * scale.y * 0.5 + 0.5, v1 = (double(maxY) - shift.y) * scale.y * 0.5 + 0.5;
    // A filtered look-up takes the next texel too; two more for rounding.
    const double W = width, H = height;
    // The smaller and larger ends are picked again because a negative scale would swap them. The
    // result can run past 0 or the size, which WrappedPieces folds back into the texture.
    const auto xs = WrappedPieces((std::min(u0, u1) - deviation) * W - 3, (std::max(u0, u1) + deviation) * W + 3, width);
    const auto ys = WrappedPieces((std::min(v0, v1) - deviation) * H - 3, (std::max(v0, v1) + deviation) * H + 3, height);
    std::vector<RECT> rects;
    // Each horizontal piece is paired with each vertical one, so a region that wraps on both axes
    // becomes four corner rectangles.
    for (const auto& [left, right] : xs)
        for (const auto& [top, bottom] : ys)
            rects.push_back({left, top, right, bottom});
    return rects;
}

void Water::BindTexturePreviews(TuningControl& control)
{
    const std::string prefix = std::string("Water.Textures.") + (m_nQuality == 1 ? "LowQuality." : "");
    ReadTuningRect(control, TargetTexture(m_RefractionTarget), prefix + "Refraction.Preview.");
    // The texture the pond reads: the blurred result where there is a blur, otherwise the same
    // texture as the plain reflection preview on the next line.
    ReadTuningRect(control, m_pReflectionTexture, prefix + "ReflectionSmooth.Preview.");
    ReadTuningRect(control, TargetTexture(m_ReflectionTarget), prefix + "Reflection.Preview.");
    ReadTuningRect(control, m_Pond.GetDepthTexture(), prefix + "Depth.Preview.");
    if (m_SpecularTarget.IsCreated())
        ReadTuningRect(control, TargetTexture(m_SpecularTarget), prefix + "Specular.Preview.");
    ReadTuningRect(control, m_Pond.GetReflectionDepthTexture(), prefix + "ReflectionDepth.Preview.");
}
