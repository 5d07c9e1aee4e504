// Texture maps: frames, frame animation, addressing, texture-coordinate
// animation, per-kind texture creation and cube assembly.
#include "Graphics/Map.h"

#include <dxresult.h>
#include <d3dx9tex.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "Graphics/RenderStateManager.h"
#include "Graphics/TexelFormats.h"
#include "Scene/Scene.pb.h"
#include "Scene/SceneTextureCache.h"
#include "Scene/Camera.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"

// Loads the textures of a material map and works out which frame and texture matrix a draw uses.
// LoadFromPack takes each image from the cache, the scene's own images or storage, and hands the
// bytes to the CreateTexture of the concrete map kind, which picks format and alpha handling. At
// draw time UpdateTransform rebuilds the matrix from a timer, and GetCurrentTexture picks the
// frame from another. Environment maps also assemble cube textures, shared by name through a
// registry. The cameras and the size modifier are global to all maps.
Camera* ProjectionMap::Projector = nullptr;
Camera* ProjectionMap::ViewCamera = nullptr;
// While this is null, a map with a cube keeps its previous texture matrix.
Camera* EnvironmentMap::ViewCamera = nullptr;

namespace {

// Source name that the map's diagnostics carry.
constexpr const char* kSourceName = "src/Graphics/TexMap";

// Consulted for each image in LoadFromPack; null means the recorded size is used. The pointer is
// stored as given, so the modifier must live until it is replaced or loading has ended.
Map::CTextureSizeModifier* g_pSizeModifier = nullptr;

struct NameHash {
    size_t operator()(const std::string& name) const { return HashMapName(name); }
};
// A function-local static is built on first use, so the registry works even when called during
// static initialisation. It holds plain pointers and no references of its own.
std::unordered_map<std::string, IDirect3DCubeTexture9*, NameHash>& CubeRegistry()
{
    static std::unordered_map<std::string, IDirect3DCubeTexture9*, NameHash> registry;
    return registry;
}

// From the last dot on; empty when there is none.
std::string Extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool EndsWithDdsAnyCase(const std::string& name)
{
    if (name.size() < 4)
        return false;
    const std::string last = name.substr(name.size() - 4);
    return strcasecmp(last.c_str(), ".dds") == 0;
}

float RandomPhase()
{
    return static_cast<float>(rand()) / 32767.0f * 1000.0f;
}

}  // namespace

// The table index is the returned kind, so the names must stay in the order of the enum and
// MapUnknown must not exceed the eleven entries. "Environment" gives 4; the match is exact and
// case-sensitive.
int MapKindFromTypeName(const std::string& typeName)
{
    static const char* const kNames[] = {"Diffuse", "Diffuse2",     "Diffuse3", "Bump",       "Environment", "Alpha",
                                         "Light",   "DiffuseAlpha", "EnvAlpha", "Projection", "Specular"};
    for (int i = 0; i < MapUnknown; ++i)
        if (typeName == kNames[i])
            return i;
    return MapUnknown;
}

// Scales the three speeds alone; centre and scale are carried over unchanged.
TexCoordAnimation TexCoordAnimation::operator*(float factor) const
{
    TexCoordAnimation out = *this;
    out.rotationSpeed *= factor;
    out.translationSpeedU *= factor;
    out.translationSpeedV *= factor;
    return out;
}

TexCoordTransform::TexCoordTransform()
{
    for (float& v : values)
        v = 0;
    // Entries 4 to 9 start at random phases, so two default-built transforms differ there.
    for (int i = 4; i < 10; ++i)
        values[i] = RandomPhase();
}

// --- registry ------------------------------------------------------------------

uint32_t HashMapName(const std::string& name)
{
    // This is 32-bit FNV-1a: xor the byte first, then multiply, with the product wrapping modulo
    // 2^32.
    uint32_t hash = 0x811c9dc5u;
    // Reading bytes as unsigned char matters: a sign-extended byte above 127 would flip the upper
    // 24 bits of the hash.
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

IDirect3DCubeTexture9* FindCubeTexture(const std::string& name)
{
    auto& registry = CubeRegistry();
    // Uses find rather than operator[], which would insert a null entry for a missing name.
    const auto it = registry.find(name);
    return it == registry.end() ? nullptr : it->second;
}

void RegisterCubeTexture(const std::string& name, IDirect3DCubeTexture9* cube)
{
    // Replaces an earlier entry of the same name and takes no reference, so whoever holds the cube
    // must keep it alive while it can still be looked up.
    CubeRegistry()[name] = cube;
}

void ClearCubeTextureRegistry()
{
    // Forgets the pointers without releasing the cubes.
    CubeRegistry().clear();
}

// --- Map -----------------------------------------------------------------------

void Map::SetTextureSizeModifier(CTextureSizeModifier* modifier)
{
    g_pSizeModifier = modifier;
}

Map::Map() : m_FrameTimer(1, 0, GetGlobalTimer()), m_TexCoordTimer(1, 0, GetGlobalTimer())
{
    D3DXMatrixIdentity(&m_TextureMatrix);
}

int Map::GetFrameIndex()
{
    // A fixed frame wins over the animation and is not checked against the frame count here;
    // GetCurrentTexture does that.
    if (m_nFixedFrame >= 0)
        return m_nFixedFrame;
    if (m_fFrameRate <= 0 || m_Frames.empty())
        return 0;
    // At 10 frames per second, phase 0 and time 0.73 this gives 7.3, cut to 7; with four frames
    // the index is 3.
    const double frame = static_cast<double>(m_fFrameRate) * m_FrameTimer.GetTime() + m_fFramePhase;
    // During a delay the time is negative; the unsigned remainder wraps it.
    const uint32_t index = static_cast<uint32_t>(static_cast<int32_t>(frame));
    // With four frames, a time of -0.2 at rate 10 gives -2, which becomes 4294967294 and then
    // index 2. Going through int32 first matters, since converting a negative double straight to
    // unsigned is undefined.
    return static_cast<int>(index % static_cast<uint32_t>(m_Frames.size()));
}

// Restarts the animation from frame 0 and cancels a delay; ChangeFrameRate keeps the current
// position instead.
void Map::SetFrameRate(float framesPerSecond)
{
    m_fFramePhase = 0;
    m_FrameTimer.SetTime(0);
    m_fFrameRate = framesPerSecond;
}

// The frame timer starts below zero and reaches 0 once the delay has passed. Call it after
// SetFrameRate, which sets the timer back to 0.
void Map::SetFrameDelay(float seconds)
{
    m_FrameTimer.SetTime(-seconds);
}

void Map::ChangeFrameRate(float framesPerSecond)
{
    // Folds the frames played so far into the phase, so the picture does not jump. After 2 seconds
    // at rate 10 the phase is 20, and one second later at rate 5 the position is 25. This must run
    // before the timer and the rate are overwritten.
    m_fFramePhase += m_fFrameRate * static_cast<float>(m_FrameTimer.GetTime());
    m_FrameTimer.SetTime(0);
    m_fFrameRate = framesPerSecond;
}

void Map::SetTexCoordAnimation(const TexCoordAnimation& animation, float startTime)
{
    m_TexCoordTimer.SetTime(startTime);
    m_bAnimationEnabled = true;
    m_Animation = animation;
    m_AnimationState = TexCoordAnimation();
    D3DXMatrixIdentity(&m_TextureMatrix);
    m_bChanged = true;
}

void Map::SetTexCoordTransform(const TexCoordTransform& transform)
{
    m_bTransformSet = true;
    m_Transform = transform;
}

// Stores the pointer without AddRef.
void Map::AddFrame(IDirect3DBaseTexture9* texture)
{
    m_Frames.push_back(texture);
    m_bChanged = true;
}

void Map::ClearFrames()
{
    m_Frames.clear();
    m_bChanged = true;
}

void Map::SetAddressModes(D3DTEXTUREADDRESS u, D3DTEXTUREADDRESS v)
{
    m_AddressU = u;
    m_AddressV = v;
    m_bChanged = true;
}

void Map::SetTexCoordChannel(uint16_t channel)
{
    m_nTexCoordChannel = channel;
    m_bChanged = true;
}

// The offset reaches the matrix at the next UpdateTransform, which reads it while the map has
// frames and its animation is enabled. The scale below works the same way.
void Map::SetTexCoordOffset(float u, float v)
{
    m_fOffsetU = u;
    m_fOffsetV = v;
}

void Map::SetTexCoordScale(float u, float v)
{
    m_fScaleU = u;
    m_fScaleV = v;
}

bool Map::HasChanged()
{
    // A map with a running or fixed frame reports a change on each call and leaves the flag alone.
    // Otherwise the call consumes the flag, so a second call without a new change returns false.
    if ((m_fFrameRate > 0 || m_nFixedFrame > -1) && !m_Frames.empty())
        return true;
    const bool changed = m_bChanged;
    m_bChanged = false;
    return changed;
}

unsigned Map::GetTextureTransformFlags() const
{
    // The value 0 is D3DTTFF_DISABLE: without an animation the texture matrix is not applied.
    return (m_Frames.empty() || !m_bAnimationEnabled) ? 0 : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture9* Map::GetCurrentTexture()
{
    const int index = GetFrameIndex();
    // Catches a fixed frame beyond the list as well as an empty list, for which GetFrameIndex can
    // return 0.
    if (index < 0 || static_cast<size_t>(index) >= m_Frames.size())
        return nullptr;
    return m_Frames[index];
}

void Map::UpdateTransform()
{
    if (m_Frames.empty() || !m_bAnimationEnabled)
        return;
    const float t = static_cast<float>(m_TexCoordTimer.GetTime());
    // From here the speed fields of m_AnimationState hold the angle and offsets reached at time t,
    // not speeds. They are recomputed from the total time on each call, so rounding errors do not
    // build up.
    m_AnimationState = m_Animation;
    m_AnimationState.rotationSpeed *= t;
    m_AnimationState.translationSpeedU *= t;
    m_AnimationState.translationSpeedV *= t;
    const float angle = m_AnimationState.rotationSpeed;
    const D3DXVECTOR3 scaling(m_fScaleU * m_Animation.scaleU, m_fScaleV * m_Animation.scaleV, 0);
    const D3DXVECTOR3 centre(m_Animation.centreU, m_Animation.centreV, 0);
    // A turn about Z, the axis perpendicular to the texture plane, in radians. A quaternion takes
    // half the angle: speed 0.5 at t = 2 gives angle 1 and uses the sine and cosine of 0.5.
    const D3DXQUATERNION rotation(0, 0, std::sin(angle / 2), std::cos(angle / 2));
    const D3DXVECTOR3 translation(m_fOffsetU + m_AnimationState.translationSpeedU,
                                  m_fOffsetV + m_AnimationState.translationSpeedV, 0);
    // Scales about the origin, then rotates about the centre, then translates.
    D3DXMatrixTransformation(&m_TextureMatrix, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
    // Two-component texture coordinates take their translation from the third row.
    m_TextureMatrix._31 = m_TextureMatrix._41;
    // Direct3D extends a pair (u, v) to (u, v, 1, 0), so the fourth row would be multiplied by 0.
    m_TextureMatrix._32 = m_TextureMatrix._42;
    m_bChanged = true;
}

// Appends to the frames already present. An image that can't be found or decoded adds no frame, so
// the frame list can be shorter than the record's texture list.
void Map::LoadFromPack(const ScenePack::TextureMap& record, const MapImageTable& images, const MapLoadContext& scene,
                       const std::string& prefix)
{
    m_bChanged = true;
    const int n = record.texture_size();
    // Set before the loop because EnvironmentMap::CreateTexture registers its cube under m_Name.
    // For image 0 this equals the key used for the lookup further down.
    m_Name = n == 0 ? std::string("Unloaded") : prefix + record.texture(0);
    const int kind = GetKind();
    m_nAddressBits = static_cast<uint16_t>(record.addressmodes());
    // Two bits for each direction, plus 1 because the Direct3D address modes start at
    // D3DTADDRESS_WRAP = 1. A value of 36 gives U = 2 (mirror) and V = 3 (clamp).
    m_AddressU = static_cast<D3DTEXTUREADDRESS>(((m_nAddressBits >> 2) & 3) + 1);
    m_AddressV = static_cast<D3DTEXTUREADDRESS>(((m_nAddressBits >> 4) & 3) + 1);
    m_nTexCoordChannel = static_cast<uint16_t>(record.texcoordchannel());

    for (int i = 0; i < n; ++i) {
        const std::string& t = record.texture(i);
        // The prefix goes into the cache key alone; the image table and the storage are searched
        // by the bare name.
        const std::string key = prefix + t;
        const uint32_t recordWidth = static_cast<uint32_t>(record.width());
        uint32_t width = recordWidth;
        uint32_t height = static_cast<uint32_t>(record.height());
        if (g_pSizeModifier)
            g_pSizeModifier->ModifyTextureSize(t.c_str(), &width, &height);

        // The kind is part of the lookup because map kinds build different textures from the same
        // image.
        IDirect3DBaseTexture9* texture = scene.textureCache ? scene.textureCache->FindTexture(key, kind) : nullptr;
        if (texture) {
            m_bOwnTexturesLoaded = false;
        } else {
            TextureLoadRequest request;
            request.width = width;
            request.height = height;
            request.name = t;
            request.frameCount = n;
            request.frameIndex = i;
            // A width of 0 (none recorded, or one the modifier gave) skips nothing.
            const uint32_t ratio = width == 0 ? 0 : recordWidth / width;
            // Halving steps between the recorded and the wanted width: 1024 against 256 gives
            // ratio 4 and skips 2 levels. A width larger than the recorded one gives ratio 0 and
            // skips none.
            request.skipLevels = ratio == 0 ? 0 : static_cast<UINT>(std::log2(static_cast<double>(ratio)));

            const BYTE* data = nullptr;
            size_t length = 0;
            Storage::CMainStorage* storage = nullptr;
            Storage::IStorageFile* file = nullptr;
            const auto image = images.find(t);
            // An image carried by the scene takes precedence over a stored file of the same name.
            if (image != images.end() && image->second) {
                data = reinterpret_cast<const BYTE*>(image->second->data().data());
                length = image->second->data().size();
            } else {
                storage = Storage::CMainStorage::Instance();
                file = storage->OpenFile(t.c_str());
                if (file) {
                    length = file->GetSize();
                    data = static_cast<const BYTE*>(file->GetData(static_cast<uint32_t>(length)));
                    if (!data)
                        length = 0;
                } else {
                    LogPrint(&g_MainLog, "FAILED to find and load texture: %s\n", t.c_str());
                }
            }
            if (data && length != 0) {
                texture = CreateTexture(scene.device, data, length, request);
                if (texture && scene.textureCache)
                    scene.textureCache->AddTexture(key, kind, texture);
            }
            m_bOwnTexturesLoaded = true;
            // The data pointer comes from the file, so it is released after CreateTexture has read
            // it.
            if (file) {
                file->ReleaseData();
                storage->CloseFile(file);
            }
        }
        if (texture)
            m_Frames.push_back(texture);

        // If a cube is already registered under this name, the map shares it and skips the
        // remaining images. A DDS cube loaded just above is found here too; a cube built from
        // single images is registered with its last face, so its loading goes on.
        if (i == 0 && kind == MapEnvironment) {
            if (IDirect3DCubeTexture9* cube = FindCubeTexture(key)) {
                if (auto* environment = dynamic_cast<EnvironmentMap*>(this)) {
                    environment->SetCubeTexture(cube);
                    break;
                }
            }
        }
    }
}

void Map::LoadFromPackWithDiffuse(const ScenePack::TextureMap& record, const MapImageTable& images,
                                  const MapLoadContext& scene, Map* diffuse)
{
    if (diffuse) {
        // The diffuse name as prefix gives the combined texture its own cache key for each diffuse
        // map. A texture from the cache is taken as already combined, which is why the step below
        // runs for newly loaded ones.
        LoadFromPack(record, images, scene, diffuse->GetName());
        if (m_bOwnTexturesLoaded)
            CombineWithDiffuse(diffuse);
    } else {
        LoadFromPack(record, images, scene, std::string());
    }
}

// Pairs frame i of this map with frame i of the diffuse map, so nothing is copied when the counts
// differ or there are no frames. A pair that fails is logged and the loop goes on.
int Map::CombineWithDiffuse(Map* diffuse)
{
    if (diffuse->m_Frames.size() != m_Frames.size() || m_Frames.empty())
        return static_cast<int>(diffuse->m_Frames.size());
    for (size_t i = 0; i < m_Frames.size(); ++i) {
        // The casts are unchecked: both maps must hold plain 2D textures, not cubes.
        auto* target = static_cast<IDirect3DTexture9*>(m_Frames[i]);
        auto* source = static_cast<IDirect3DTexture9*>(diffuse->m_Frames[i]);
        if (CopyTextureConverted(target, source))
            continue;
        LogPrint(&g_MainLog, "Can't combine two textures: '%s' and '%s'. ", m_Name.c_str(), diffuse->m_Name.c_str());
        if (target->GetLevelCount() != source->GetLevelCount())
            LogPrint(&g_MainLog, "There are have different mipmap levels: %u and %u. ", target->GetLevelCount(),
                     source->GetLevelCount());
        D3DSURFACE_DESC a{}, b{};
        target->GetLevelDesc(0, &a);
        source->GetLevelDesc(0, &b);
        if (a.Width != b.Width || a.Height != b.Height)
            LogPrint(&g_MainLog, "There are have different sizes: (%u, %u) and (%u, %u).", a.Width, a.Height, b.Width,
                     b.Height);
        LogPrint(&g_MainLog, "\n");
    }
    return static_cast<int>(m_Frames.size() * 4);
}

// --- per-kind creation -------------------------------------------------------

IDirect3DBaseTexture9* DiffuseMap::CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                                 const TextureLoadRequest& request)
{
    const std::string ext = Extension(request.name);
    D3DFORMAT format;
    // D3DFMT_UNKNOWN means to D3DX that the file's own format is kept. PNG and TGA can carry alpha
    // and get a format with room for it; other types get an opaque one.
    if (ext == ".dds")
        format = D3DFMT_UNKNOWN;
    else if (ext == ".png" || ext == ".tga")
        format = ChooseAlphaTextureFormat(device);
    else
        format = ChooseOpaqueTextureFormat(device);
    return LoadTextureFromMemory(data, length, request, g_TextureLoadSettings.diffuseMipLevels, format);
}

namespace {

bool KeepsOwnAlpha(const std::string& name)
{
    const std::string ext = Extension(name);
    return ext == ".png" || ext == ".tga" || ext == ".dds";
}

}  // namespace

IDirect3DBaseTexture9* DiffuseAlphaMap::CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                                      const TextureLoadRequest& request)
{
    const D3DFORMAT format = EndsWithDdsAnyCase(request.name) ? D3DFMT_UNKNOWN : ChooseDiffuseAlphaTextureFormat(device);
    IDirect3DTexture9* texture =
        LoadTextureFromMemory(data, length, request, g_TextureLoadSettings.diffuseAlphaMipLevels, format);
    // Images of a type without its own alpha get it computed from their colours. Bit 0 of the
    // address bits selects the variant, so LoadFromPack has to store those bits before it creates
    // textures.
    if (texture && !KeepsOwnAlpha(request.name))
        DeriveAlphaFromColor(texture, (m_nAddressBits & 1) != 0);
    return texture;
}

IDirect3DBaseTexture9* AlphaMap::CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                               const TextureLoadRequest& request)
{
    const D3DFORMAT format = EndsWithDdsAnyCase(request.name) ? D3DFMT_UNKNOWN : ChooseAlphaTextureFormat(device);
    IDirect3DTexture9* texture =
        LoadTextureFromMemory(data, length, request, g_TextureLoadSettings.alphaMipLevels, format);
    // Unlike DiffuseAlphaMap, this ignores bit 0 of the address bits.
    if (texture && !KeepsOwnAlpha(request.name))
        DeriveAlphaFromColor(texture, false);
    return texture;
}

IDirect3DBaseTexture9* LightMap::CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                               const TextureLoadRequest& request)
{
    const D3DFORMAT format = Extension(request.name) == ".dds" ? D3DFMT_UNKNOWN : ChooseLightTextureFormat(device);
    return LoadTextureFromMemory(data, length, request, g_TextureLoadSettings.lightMipLevels, format);
}

// --- projection map ------------------------------------------------------------

void ProjectionMap::UpdateTransform()
{
    Map::UpdateTransform();
    if (!Projector || !ViewCamera)
        return;
    ViewCamera->UpdateViewMatrix();
    Projector->UpdateViewMatrix();
    D3DXMATRIXA16 inverseView;
    // D3DXMatrixInverse returns null for a singular matrix; the identity stands in for it.
    if (!D3DXMatrixInverse(&inverseView, nullptr, &ViewCamera->GetViewMatrix()))
        D3DXMatrixIdentity(&inverseView);
    // Takes a camera-space position back to world space and on into the projector's space.
    const D3DXMATRIXA16 m = inverseView * Projector->GetViewMatrix();
    // Maps the projector's x range from -width to width onto 0 to 1, with v flipped because it
    // grows downwards. With width 2 and no offset, x = 2 gives 0.25 * 2 + 0.5 = 1 and x = -2 gives
    // 0. Nothing divides by depth, so the projection is parallel; width and height must not be 0.
    const D3DXMATRIX b(0.5f / m_fProjectionWidth, 0, 0, 0, 0, -0.5f / m_fProjectionHeight, 0, 0, 0, 0, 1, 0,
                       m_TextureMatrix._31 + 0.5f, m_TextureMatrix._32 + 0.5f, 0, 1);
    m_TextureMatrix = m * b;
    m_bChanged = true;
}

// --- environment map -----------------------------------------------------------

EnvironmentMap::EnvironmentMap(const EnvironmentMap& other)
    : Map(other), m_pCubeTexture(other.m_pCubeTexture), m_bCubeComplete(other.m_bCubeComplete)
{
    // Both copies release the cube in their destructors, so each needs its own reference.
    if (m_pCubeTexture)
        m_pCubeTexture->AddRef();
}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& other)
{
    if (this == &other)
        return *this;
    Map::operator=(other);
    // Taken before the old cube is released: if both maps hold the same cube, its count can't drop
    // to zero in between.
    if (other.m_pCubeTexture)
        other.m_pCubeTexture->AddRef();
    if (m_pCubeTexture)
        m_pCubeTexture->Release();
    m_pCubeTexture = other.m_pCubeTexture;
    m_bCubeComplete = other.m_bCubeComplete;
    return *this;
}

EnvironmentMap::~EnvironmentMap()
{
    if (m_pCubeTexture)
        m_pCubeTexture->Release();
}

// Adds a reference of its own, so the caller keeps theirs. The cube counts as complete from here
// on, and later images that are not DDS are ignored.
void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9* cube)
{
    if (cube)
        cube->AddRef();
    if (m_pCubeTexture)
        m_pCubeTexture->Release();
    m_pCubeTexture = cube;
    m_bCubeComplete = true;
}

unsigned EnvironmentMap::GetType() const
{
    // A cube is looked up by reflection vector, a flat sphere-style texture by the camera-space
    // normal.
    return m_pCubeTexture ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

unsigned EnvironmentMap::GetTextureTransformFlags() const
{
    // A cube lookup needs a three-component direction, a flat texture two coordinates.
    return m_pCubeTexture ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture9* EnvironmentMap::GetCurrentTexture()
{
    if (m_pCubeTexture)
        return m_pCubeTexture;
    // The images of an environment map are faces, not animation frames, so the frame timer plays
    // no part.
    return m_Frames.empty() ? nullptr : m_Frames[0];
}

// Returns at most the flat texture made from image 0; the cube stays in m_pCubeTexture and goes to
// the map's users through GetCurrentTexture. A DDS file brings a whole cube, while other images
// are loaded one face per call.
IDirect3DBaseTexture9* EnvironmentMap::CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                                     const TextureLoadRequest& request)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    std::string ext = Extension(request.name);
    if (!ext.empty())
        ext = ext.substr(1);
    // Upper-casing lets "dds" and "DDS" match alike. The cast to unsigned char is needed because
    // toupper is undefined for negative values.
    for (char& c : ext)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (ext == "DDS") {
        IDirect3DCubeTexture9* cube = nullptr;
        if (SUCCEEDED(D3DXCreateCubeTextureFromFileInMemory(device, data, static_cast<UINT>(length), &cube)) && cube) {
            if (m_pCubeTexture)
                m_pCubeTexture->Release();
            // Takes over the reference from creation, hence no AddRef.
            m_pCubeTexture = cube;
            rsm->AddLoadedTextureBytes(CRenderStateManager::GetCubeTextureBytes(cube));
            CResourceManager::Instance()->AddTexture(cube);
            RegisterCubeTexture(m_Name, cube);
        }
        m_bCubeComplete = m_pCubeTexture != nullptr;
        return nullptr;
    }
    if (m_bCubeComplete)
        return nullptr;
    // With more than six images, the first is the flat texture alone and images 1 to 6 are the
    // faces. With six or fewer, image 0 serves as both.
    const bool moreThanSix = request.frameCount > 6;
    const D3DFORMAT format = ChooseOpaqueTextureFormat(device);

    IDirect3DTexture9* plain = nullptr;
    if (request.frameIndex == 0) {
        const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
            device, data, static_cast<UINT>(length), request.width, request.height, 1, 0, format, D3DPOOL_MANAGED,
            g_TextureLoadSettings.textureFilter, D3DX_DEFAULT, 0, nullptr, nullptr, &plain);
        if (FAILED(hr) || !plain) {
            plain = nullptr;
            LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, 1095u);
            LogPrint(&g_MainLog, "Error creating EnvironmentMap %s: %s\n", m_Name.c_str(), DXGetErrorStringA(hr));
        } else {
            rsm->AddLoadedTextureBytes(CRenderStateManager::GetTextureBytes(plain));
        }
        if (moreThanSix)
            return plain;
    }
    // Created with the first face and reused for the rest, so the edge length comes from that
    // image's width.
    if (!m_pCubeTexture) {
        IDirect3DCubeTexture9* cube = nullptr;
        const HRESULT hr = D3DXCreateCubeTexture(device, request.width, 1, 0, format, D3DPOOL_MANAGED, &cube);
        if (FAILED(hr) || !cube) {
            LogPrint(&g_MainLog, "Warning: Can't create cube environment map!\n");
            // Stops the remaining images from trying to create the cube again.
            m_bCubeComplete = true;
            if (plain)
                plain->Release();  // nobody else would hold it
            return nullptr;
        }
        m_pCubeTexture = cube;
        rsm->AddCreatedTextureBytes(CRenderStateManager::GetCubeTextureBytes(cube));  // six faces
        CResourceManager::Instance()->AddTexture(cube);
    }
    // With seven images, image 1 becomes face 0 and image 6 becomes face 5; an eighth would give 6
    // and is skipped.
    const int face = request.frameIndex - (moreThanSix ? 1 : 0);
    if (face >= 0 && face < 6) {
        IDirect3DSurface9* surface = nullptr;
        HRESULT hr = m_pCubeTexture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface);
        if (SUCCEEDED(hr) && surface)
            hr = D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, data, static_cast<UINT>(length), nullptr,
                                                 D3DX_DEFAULT, 0, nullptr);
        if (FAILED(hr)) {
            LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, 1121u);
            LogPrint(&g_MainLog, "Error: %s\n", DXGetErrorStringA(hr));
        }
        // GetCubeMapSurface adds a reference to the face, which has to be given back.
        if (surface)
            surface->Release();
        // Registered with the last face so that other maps can't pick up a half-filled cube. This
        // relies on the images arriving in order.
        if (face == 5) {
            m_bCubeComplete = true;
            RegisterCubeTexture(m_Name, m_pCubeTexture);
        }
    }
    return request.frameIndex == 0 ? plain : nullptr;
}

void EnvironmentMap::UpdateTransform()
{
    Map::UpdateTransform();
    if (m_pCubeTexture) {
        if (!ViewCamera)
            return;
        // Built once and reused: a fixed turn about X followed by a mirrored Z axis.
        static const D3DXMATRIXA16 kR = [] {
            D3DXMATRIXA16 rx, s;
            float angle;
            const uint32_t bits = 0xbfc90fdbu;
            std::memcpy(&angle, &bits, sizeof angle);
            D3DXMatrixRotationX(&rx, angle);
            D3DXMatrixScaling(&s, 1, 1, -1);
            return D3DXMATRIXA16(rx * s);
        }();
        ViewCamera->UpdateViewMatrix();
        D3DXMATRIXA16 v;
        if (!D3DXMatrixInverse(&v, nullptr, &ViewCamera->GetViewMatrix()))
            D3DXMatrixIdentity(&v);
        // A reflection is a direction, so the camera's position must not shift it; the rotation
        // alone stays.
        v._41 = v._42 = v._43 = 0;
        m_TextureMatrix = v * kR;
    } else {
        // Maps normal components from -1..1 to 0..1 with v flipped: a normal with x = 1 and y = 0
        // gives (1, 0.5). The shift sits in the fourth row because generated coordinates have
        // three components and a fourth of 1.
        m_TextureMatrix = D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
    }
    m_bChanged = true;
}
