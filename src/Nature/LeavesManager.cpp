// The leaves manager: the list file's sections, creation of the leaves,
// their tuning bindings, the shaders per fog kind and the back-to-front draw.
#include <algorithm>

#include "Graphics/RenderStateManager.h"
#include "Nature/Leaves.h"
#include "Nature/NatureShaders.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "Utils/SysUtils.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// Turns a list file into animated objects and keeps them lit, fogged and sorted. Names flow from
// the file's sections through the scene into new leaves, and the same sections later supply the
// tuning keys. Shaders are assembled lazily per fog kind, when a fog setting first needs them, and
// are lent to the leaves as plain pointers. Loading must therefore come before binding, and the
// shaders must outlive the leaves that use them. Each frame the distances are refreshed, the list
// is sorted, and then it is drawn.
constexpr D3DVERTEXELEMENT9 kLeavesDeclaration[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    D3DDECL_END()};

// The result indexes m_Shaders, so it must stay within 0 to 2. No fog and linear fog share entry
// 0, as does any unknown mode.
int FogKind(D3DFOGMODE mode) { return mode == D3DFOG_EXP ? 1 : mode == D3DFOG_EXP2 ? 2 : 0; }

// Ends the shader file name: kind 2 after "LeavesNoLighting" gives "LeavesNoLightingFogExp2.vsh".
const char* FogSuffix(int kind) { return kind == 1 ? "FogExp.vsh" : kind == 2 ? "FogExp2.vsh" : "FogLinear.vsh"; }

// Takes the pointer by reference so that it can be nulled, which makes a repeated release do
// nothing.
template <class T>
void ReleaseOne(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

}  // namespace

LeavesManager::LeavesManager(Scene* scene) : m_pScene(scene) {}

// The leaves go before the shaders because they hold uncounted pointers to them.
LeavesManager::~LeavesManager()
{
    for (Leaves* leaves : m_Leaves)
        delete leaves;
    m_Leaves.clear();
    m_Sections.clear();
    ReleaseShaders();
}

void LeavesManager::ReleaseShaders()
{
    for (ShaderSet& set : m_Shaders) {
        ReleaseOne(set.declaration);
        ReleaseOne(set.shader);
        ReleaseOne(set.shadowDeclaration);
        ReleaseOne(set.shadowShader);
    }
}

// The list is loaded first because binding walks its sections and looks up the leaves made from
// them. Without a control the leaves keep the defaults of their fields.
void LeavesManager::Init(Scene* scene, TuningControl* control, const std::string& prefix, const std::string& listFile)
{
    m_pScene = scene;
    m_pControl = control;
    m_Prefix = prefix;
    LoadList(listFile);
    if (control)
        BindAllSettings();
}

// The section's object pointers are still usable after AddLeaves, since the scene keeps the
// removed objects alive.
void LeavesManager::BindAllSettings()
{
    for (const Section& section : m_Sections)
        for (GeomObject* object : section.objects)
            BindSettings(section.name, object->GetName());
}

// Parses without touching the manager's state. A header opens a section, and every other non-empty
// line is a search pattern whose matches join the open section. Matches before the first header
// land in a section with an empty name.
std::vector<LeavesManager::Section> LeavesManager::ReadSections(Scene* scene, const std::vector<std::string>& lines)
{
    std::vector<Section> sections;
    Section current;
    // Stores a copy of the open section only if it holds objects, so a header without matches
    // leaves no trace. The name is left alone because the caller overwrites it.
    auto close = [&]() {
        if (!current.objects.empty())
            sections.push_back(current);
        current.objects.clear();
    };
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        if (line[0] == '[') {
            // A header needs at least one character between the brackets. A shorter one is
            // skipped, and the lines after it still join the section already open.
            if (line.size() < 3)
                continue;
            // Must run before the rename, or the collected objects would be filed under the new
            // name.
            close();
            // Drops the first and last character: "[Firs]" has 6, so 4 are taken from position 1,
            // giving "Firs".
            current.name = line.substr(1, line.size() - 2);
            continue;
        }
        // A pattern that does not compile, or one too long to compile
        // safely, is logged by the scene and matches nothing.
        for (Object* object : scene->FindObjects(line))
            if (object->GetType() == 0)
                current.objects.push_back(static_cast<GeomObject*>(object));
    }
    // No header follows the last section, so it has to be stored here.
    close();
    return sections;
}

void LeavesManager::LoadList(const std::string& listFile)
{
    std::vector<std::string> lines;
    LoadStringsFile(listFile.c_str(), lines);
    // Replaces the earlier sections, while the leaves created below are added to those already in
    // the list.
    m_Sections = ReadSections(m_pScene, lines);
    // Names first: AddLeaves takes each object out of the scene.
    std::vector<std::string> names;
    for (const Section& section : m_Sections)
        for (GeomObject* object : section.objects)
            names.push_back(object->GetName());
    for (const std::string& name : names)
        AddLeaves(name);
}

// Creates the leaves and takes over the drawing of the object. The scene is changed only after
// Init has succeeded, so a failure leaves the object where it was.
Leaves* LeavesManager::AddLeaves(const std::string& name)
{
    GeomObject* object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
    if (!object) {
        LogPrint(&g_MainLog, "Error while adding leaves. No object with name \"%s\"\n", name.c_str());
        return nullptr;
    }
    Leaves* leaves = new Leaves(this);
    // Entry 0 is still empty if no fog has been set yet. The leaves then start with null shaders,
    // and SetFog hands over the real ones.
    if (!leaves->Init(m_pScene, object, m_Shaders[0].shader, m_Shaders[0].declaration)) {
        LogPrint(&g_MainLog, "Error while adding leaves. Failed to init leaves based on object \"%s\"\n",
                 name.c_str());
        delete leaves;
        return nullptr;
    }
    // Only the leaves draw the object from now on; the scene keeps it alive.
    m_pScene->RemoveObject(object);
    m_pScene->KeepUnregistered(object);
    m_Leaves.push_back(leaves);
    leaves->SetShadowDeclaration(m_Shaders[0].shadowDeclaration);
    leaves->SetShadowVertexShader(m_Shaders[0].shadowShader);
    // These calls bring a new object in line with switches set on the manager before it existed.
    leaves->SetLighting(m_bLighting);
    leaves->SetUseEffect(m_bUseEffect);
    leaves->MarkForReactivation();
    return leaves;
}

// Connects one object's tuning keys to its setters. Keys are built from prefix, section and value,
// so prefix "Nature" and section "Firs" give "Nature.Firs.Wind.MaxScale". Objects in one section
// share these keys, and a change reaches all of them.
void LeavesManager::BindSettings(const std::string& section, const std::string& name)
{
    Leaves* leaves = FindLeaves(name);
    if (!leaves || !m_pControl)
        return;
    TuningControl& t = *m_pControl;
    const std::string p = m_Prefix + "." + section;
    // Called before each link so that the key is requested with its default first. The returned
    // pointer is not needed, as values arrive through the links.
    auto ensure = [&](const std::string& key, float value) { t.GetValuePtr(key, value); };
    ensure(p + ".WaveFrequency", 0.02f);
    t.AddParameterLink(p + ".WaveFrequency", [leaves](float v) { leaves->SetWaveFrequency(v); });
    ensure(p + ".Wind.ChangeFrequency", 1);
    t.AddParameterLink(p + ".Wind.ChangeFrequency", [leaves](float v) { leaves->SetWindChangeFrequency(v); });
    ensure(p + ".Wind.MaxScale", 0.5f);
    t.AddParameterLink(p + ".Wind.MaxScale", [leaves](float v) { leaves->SetWindMaxScale(v); });
    ensure(p + ".Wind.MinScale", 0.1f);
    t.AddParameterLink(p + ".Wind.MinScale", [leaves](float v) { leaves->SetWindMinScale(v); });
    for (const char* c : {".X", ".Y", ".Z"})
        ensure(p + ".WaveDistort" + c, 1);
    // One link covers the three axes because SetWaveDistort replaces them together.
    t.AddParameterLink3(p + ".WaveDistort.X", p + ".WaveDistort.Y", p + ".WaveDistort.Z",
                        [leaves](float x, float y, float z) { leaves->SetWaveDistort(x, y, z); });
    // Pairs a key with its defaults and setter, so one loop can bind every four-component value.
    struct Group {
        const char* name;
        float defaults[4];
        void (Leaves::*set)(const D3DXVECTOR4&);
    };
    const Group groups[] = {
        {".WaveDirX", {-0.004f, 0.001f, 0.005f, 0.008f}, &Leaves::SetWaveDirX},
        {".WaveDirY", {0.004f, 0.001f, 0.005f, -0.002f}, &Leaves::SetWaveDirY},
        {".WaveSpeed", {0.3f, 0.3f, 0.3f, 0.3f}, &Leaves::SetWaveSpeed},
        {".LightingWaveScale", {0.1f, 0.1f, 0.1f, 0.1f}, &Leaves::SetLightingWaveScale},
        {".LightingScaleBias", {0.5f, 0.9f, 0.4f, 0.4f}, &Leaves::SetLightingScaleBias},
    };
    for (const Group& g : groups) {
        const std::string base = p + g.name;
        const char* components[] = {".X", ".Y", ".Z", ".W"};
        for (int c = 0; c < 4; ++c)
            ensure(base + components[c], g.defaults[c]);
        // The setter is copied into a local that the lambda captures by value. The table is gone
        // when this method returns, so a captured reference to its entry would dangle.
        auto set = g.set;
        t.AddParameterLink4(base + ".X", base + ".Y", base + ".Z", base + ".W",
                            [leaves, set](float x, float y, float z, float w) {
                                (leaves->*set)(D3DXVECTOR4(x, y, z, w));
                            });
    }
    // This key uses the object's own name rather than prefix and section, so the ambient colour is
    // tuned per object, unlike the values above.
    const std::string a = "Ambient.Leaves." + name;
    for (const char* c : {".R", ".G", ".B"})
        ensure(a + c, 1);
    t.AddParameterLink4(a + ".R", a + ".G", a + ".B", a + ".B",
                        [leaves](float r, float g, float b, float b2) { leaves->SetAmbient(D3DXVECTOR4(r, g, b, b2)); });
}

// Stores the fog for the constants that the leaves upload while drawing, then passes it on by
// path. Leaves with an effect get it through their geometry object; the others get the shaders for
// the fog kind. Leaves added later start from entry 0, so call this again after adding them under
// exponential fog.
void LeavesManager::SetFog(const DXUtil::FogParams& fog)
{
    m_Fog = fog;
    for (Leaves* leaves : m_Leaves) {
        if (leaves->IsUsingEffect()) {
            GeomObject* object = leaves->GetObject();
            object->SetFogEnable(fog.mode != D3DFOG_NONE);
            object->SetFogColor(fog.color);
            object->SetFogDensity(fog.density);
            continue;
        }
        const int kind = FogKind(fog.mode);
        ShaderSet& set = m_Shaders[kind];
        // Assembled only while the entry is null, then shared by all leaves of this fog kind.
        // After a failure it stays null, so the next leaves or the next call tries again.
        if (!set.shader)
            AssembleShader(&set.shader, &set.declaration,
                           std::string("Leaves") + (leaves->IsLighting() ? "" : "NoLighting") + FogSuffix(kind));
        if (!set.shadowShader)
            AssembleProjShadowsShader(&set.shadowShader, &set.shadowDeclaration,
                                      std::string("LeavesProjShadows") + FogSuffix(kind));
        // Handed over even when null; Render then skips the binding and draws the meshes with
        // their own setup.
        leaves->SetDeclaration(set.declaration);
        leaves->SetVertexShader(set.shader);
        leaves->SetShadowDeclaration(set.shadowDeclaration);
        leaves->SetShadowVertexShader(set.shadowShader);
    }
}

// Builds a shader and its declaration as a pair, and touches the caller's pointers only once the
// shader exists. The two messages let both public variants share this code.
bool LeavesManager::Assemble(IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration,
                             const std::string& file, const char* missingMessage, const char* createMessage)
{
    IDirect3DDevice9* device = CRenderStateManager::Instance()->GetDevice();
    if (!device)
        return false;
    D3DCAPS9 caps{};
    // Vertex shader 1.1 is the minimum. A device below it is refused without a log line.
    if (FAILED(device->GetDeviceCaps(&caps)) || caps.VertexShaderVersion < D3DVS_VERSION(1, 1))
        return false;
    ID3DXBuffer* code = nullptr;
    std::string errors;
    switch (AssembleShaderFile(file, &code, &errors)) {
    case ShaderFileResult::Missing: LogPrint(&g_MainLog, "%s", missingMessage); return false;
    case ShaderFileResult::Failed:
        LogPrint(&g_MainLog, "Error while initializing leafs. Failed to assemble shader from file '%s': %s.\n",
                 file.c_str(), errors.c_str());
        return false;
    case ShaderFileResult::Assembled: break;
    }
    IDirect3DVertexDeclaration9* newDeclaration = nullptr;
    IDirect3DVertexShader9* newShader = nullptr;
    // The elements start at bytes 0, 12, 24 and 32, and the last takes 8, so a vertex is 40 bytes,
    // matching kLeavesVertexSize.
    device->CreateVertexDeclaration(kLeavesDeclaration, &newDeclaration);
    const HRESULT hr = device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &newShader);
    // Released before the result is checked so that both outcomes free it; the created shader does
    // not need the buffer any more.
    code->Release();
    if (FAILED(hr) || !newShader) {
        LogPrint(&g_MainLog, "%s", createMessage);
        // The declaration may have been created although the shader failed, so it is given back
        // here.
        ReleaseOne(newDeclaration);
        return false;
    }
    // The old pair goes only now that its replacement is ready. Leaves still holding the old
    // pointers must be given the new ones, as SetFog does.
    ReleaseOne(*shader);
    ReleaseOne(*declaration);
    *shader = newShader;
    *declaration = newDeclaration;
    return true;
}

bool LeavesManager::AssembleShader(IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration,
                                   const std::string& file)
{
    return Assemble(shader, declaration, file, "Error while initializing leafs. No file with shader.\n",
                    "Error while initializing leafs. Failed to create vertex shader.\n");
}

bool LeavesManager::AssembleProjShadowsShader(IDirect3DVertexShader9** shader,
                                              IDirect3DVertexDeclaration9** declaration, const std::string& file)
{
    return Assemble(shader, declaration, file,
                    "Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n",
                    "Error while initializing leafs. Failed to create vertex shader with projection shadows.\n");
}

// Has to run before SortLeaves, which compares the stored distances and does not compute them.
void LeavesManager::UpdateSortDistances()
{
    for (Leaves* leaves : m_Leaves)
        leaves->UpdateSortDistance();
}

void LeavesManager::SortLeaves()
{
    // Stable, as the draw order of equal distances must not flicker. An
    // insertion sort: the order changes little between frames, so this is
    // one pass, and it takes no buffer from the heap as a merge sort does.
    for (size_t i = 1; i < m_Leaves.size(); ++i) {
        Leaves* leaves = m_Leaves[i];
        const float distance = leaves->GetSortDistance();
        size_t j = i;
        // The strict comparison stops at equal distances, which keeps their order. With -10, -30,
        // -20, the second step moves -30 to the front and the third puts -20 between them: -30,
        // -20, -10.
        for (; j > 0 && distance < m_Leaves[j - 1]->GetSortDistance(); --j)
            m_Leaves[j] = m_Leaves[j - 1];
        m_Leaves[j] = leaves;
    }
}

// Sorting back to front matters because the plain path blends with source alpha, so nearer leaves
// must be drawn over farther ones.
void LeavesManager::Render()
{
    UpdateSortDistances();
    SortLeaves();
    for (Leaves* leaves : m_Leaves)
        leaves->Render();
}

// Overrides the value each object got from its section, until the tuning link sets it again. It is
// not remembered for leaves added later.
void LeavesManager::SetWaveFrequency(float frequency)
{
    for (Leaves* leaves : m_Leaves)
        leaves->SetWaveFrequency(frequency);
}

void LeavesManager::SetLighting(bool on)
{
    m_bLighting = on;
    for (Leaves* leaves : m_Leaves)
        leaves->SetLighting(on);
}

// SetFog serves effect and shader leaves differently, so call it after a switch to give the new
// path the current fog.
void LeavesManager::SetUseEffect(bool on)
{
    m_bUseEffect = on;
    for (Leaves* leaves : m_Leaves)
        leaves->SetUseEffect(on);
}

// Compares the object names taken at Init, exactly and in list order. Null means no match, which
// BindSettings relies on to skip objects that never became leaves.
Leaves* LeavesManager::FindLeaves(const std::string& name) const
{
    for (Leaves* leaves : m_Leaves)
        if (leaves->GetName() == name)
            return leaves;
    return nullptr;
}

Leaves* LeavesManager::GetLeaves(int index) const
{
    if (index < 0 || index >= GetLeavesCount())
        return nullptr;
    return m_Leaves[static_cast<size_t>(index)];
}
