// Techniques and passes: building, copying and applying.
#include "Engine/Effect.h"

#include "Graphics/RenderStateManager.h"
#include "Utils/Log.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// Next serial to hand out. It rises at construction, at Clear and at CopyFrom, so a technique
// whose contents were replaced gets a new number.
int g_nNextTechniqueSerial = 1;

// Makes a variable with no effect name and enters it in no technique's table. Passes copied from
// one another share it unless rebinding finds its name in the table.
EffectVariablePtr Private(const char* name)
{
    return std::make_shared<EffectVariable>(name, std::string());
}

template <class T>
void AddRef(T* object)
{
    if (object)
        object->AddRef();
}

template <class T>
void Release(T* object)
{
    if (object)
        object->Release();
}

// Looks the variable up by its own name and switches to the table's object if there is one. A null
// pointer or a name the table lacks is left alone.
void RebindOne(EffectVariablePtr& variable, const Technique& technique)
{
    if (!variable)
        return;
    if (EffectVariablePtr shared = technique.FindVariable(variable->GetName()))
        variable = shared;
}

}  // namespace

PixelShaderVariant::PixelShaderVariant(IDirect3DPixelShader9* s, DWORD m, EffectVariablePtr v)
    : match(m), variable(std::move(v)), shader(s)
{
    AddRef(shader);
}
PixelShaderVariant::PixelShaderVariant(const PixelShaderVariant& o)
    : match(o.match), variable(o.variable), shader(o.shader)
{
    AddRef(shader);
}
PixelShaderVariant& PixelShaderVariant::operator=(const PixelShaderVariant& o)
{
    // The new shader is referenced before the old one is released. On self-assignment both are the
    // same object, and releasing first could drop its last reference and destroy it.
    AddRef(o.shader);
    Release(shader);
    match = o.match;
    variable = o.variable;
    shader = o.shader;
    return *this;
}
PixelShaderVariant::~PixelShaderVariant() { Release(shader); }

VertexShaderVariant::VertexShaderVariant(IDirect3DVertexShader9* s, IDirect3DVertexDeclaration9* d, DWORD m,
                                         EffectVariablePtr v)
    : match(m), variable(std::move(v)), shader(s), declaration(d)
{
    AddRef(shader);
    AddRef(declaration);
}
VertexShaderVariant::VertexShaderVariant(const VertexShaderVariant& o)
    : match(o.match), variable(o.variable), shader(o.shader), declaration(o.declaration)
{
    AddRef(shader);
    AddRef(declaration);
}
VertexShaderVariant& VertexShaderVariant::operator=(const VertexShaderVariant& o)
{
    // Both references are taken before either is given back, for the same self-assignment case.
    AddRef(o.shader);
    AddRef(o.declaration);
    Release(shader);
    Release(declaration);
    match = o.match;
    variable = o.variable;
    shader = o.shader;
    declaration = o.declaration;
    return *this;
}
VertexShaderVariant::~VertexShaderVariant()
{
    Release(shader);
    Release(declaration);
}

// Rebuilds the steps as well as emptying the records, because old steps hold raw addresses of
// objects that only the records may have kept alive. The first free stage becomes 0.
void EffectPass::Clear()
{
    m_TextureStageStates.clear();
    m_SamplerStates.clear();
    m_RenderStates.clear();
    m_Textures.clear();
    m_Transforms.clear();
    m_PixelShaders.clear();
    m_VertexShaders.clear();
    m_PixelConstants.clear();
    m_VertexConstants.clear();
    m_VertexDataMask = 0;
    BuildSteps();
}

// A null variable means a fixed value. It is stored in a private variable and in the record, but
// Apply reads it straight from the step. When a variable is given, the step ignores `value` and
// the variable is read at each Apply.
void EffectPass::AddTextureStageState(int stage, D3DTEXTURESTAGESTATETYPE state, DWORD value,
                                      EffectVariablePtr variable)
{
    const bool literal = !variable;
    if (literal) {
        variable = Private("LocalTextureStageState");
        variable->SetDWORD(int32_t(value));
    }
    m_TextureStageStates.push_back({stage, state, std::move(variable), value, literal});
    BuildSteps();
}

void EffectPass::AddSamplerState(int stage, D3DSAMPLERSTATETYPE state, DWORD value, EffectVariablePtr variable)
{
    const bool literal = !variable;
    if (literal) {
        variable = Private("LocalSamplerState");
        variable->SetDWORD(int32_t(value));
    }
    m_SamplerStates.push_back({stage, state, std::move(variable), value, literal});
    BuildSteps();
}

void EffectPass::AddRenderState(D3DRENDERSTATETYPE state, DWORD value, EffectVariablePtr variable)
{
    const bool literal = !variable;
    if (literal) {
        variable = Private("LocalRenderState");
        variable->SetDWORD(int32_t(value));
    }
    m_RenderStates.push_back({state, std::move(variable), value, literal});
    BuildSteps();
}

// Steps have no literal form for textures. A null argument becomes a private variable set to a
// null texture, so Apply can dereference each texture step without a test.
void EffectPass::AddTexture(int stage, EffectVariablePtr variable)
{
    if (!variable) {
        variable = Private("LocalTexture");
        variable->SetTexture(nullptr);
    }
    m_Textures.push_back({stage, std::move(variable)});
    BuildSteps();
}

void EffectPass::AddTransform(D3DTRANSFORMSTATETYPE transform, EffectVariablePtr variable)
{
    if (!variable)
        variable = Private("LocalTransformationVariable");
    m_Transforms.push_back({transform, std::move(variable)});
    BuildSteps();
}

// The variable stays shared with the caller, so later changes reach the shader at the next Apply
// with no rebuild. It must not be null, because WriteConstants dereferences it untested.
void EffectPass::AddPixelShaderConstant(unsigned reg, ShaderConstantType type, int arraySize,
                                        EffectVariablePtr variable)
{
    m_PixelConstants.push_back({reg, type, std::move(variable), arraySize});
    BuildSteps();
}

void EffectPass::AddPixelShaderConstant(unsigned reg, ShaderConstantType type, const EffectVariable& value)
{
    EffectVariablePtr variable = Private("LocalPixelShaderConstant");
    *variable = value;
    m_PixelConstants.push_back({reg, type, std::move(variable), 0});
    BuildSteps();
}

void EffectPass::AddVertexShaderConstant(unsigned reg, ShaderConstantType type, int arraySize,
                                         EffectVariablePtr variable)
{
    m_VertexConstants.push_back({reg, type, std::move(variable), arraySize});
    BuildSteps();
}

void EffectPass::AddVertexShaderConstant(unsigned reg, ShaderConstantType type, const EffectVariable& value)
{
    EffectVariablePtr variable = Private("LocalVertexShaderConstant");
    *variable = value;
    m_VertexConstants.push_back({reg, type, std::move(variable), 0});
    BuildSteps();
}

// Variants are tried in the order they were added, and the first match is used. One with a null
// variable matches unconditionally, so variants added after it are not reached.
void EffectPass::AddPixelShaderVariant(IDirect3DPixelShader9* shader, DWORD match, EffectVariablePtr variable)
{
    m_PixelShaders.emplace_back(shader, match, std::move(variable));
    BuildSteps();
}

void EffectPass::AddVertexShaderVariant(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
                                        DWORD match, EffectVariablePtr variable)
{
    m_VertexShaders.emplace_back(shader, declaration, match, std::move(variable));
    BuildSteps();
}

// Sets one bit per name, taken from its place in the table: TexCoord at index 2 gives 1 << 2 = 4.
// Comparison is case-sensitive, and an unknown name counts as position. Bits add up over calls
// until Clear. The steps do not use the mask, so nothing is rebuilt.
void EffectPass::SetVertexData(const std::vector<std::string>& names)
{
    static const char* const kNames[] = {"Position", "Normal", "TexCoord", "Tangent", "Binormal"};
    for (const std::string& name : names) {
        uint32_t bit = VDPosition;
        for (int i = 0; i < 5; ++i)
            if (name == kNames[i])
                bit = 1u << i;
        m_VertexDataMask |= bit;
    }
}

// A state's literal rides in the step's word beside the variable addresses.
static_assert(sizeof(uintptr_t) >= 8, "a literal value and its tag fit in a step's word");

// Flattens the records into one array that Apply walks from start to end. A step's word is a
// variable, an object or a tagged literal, and the two numbers beside it say where it goes. Words
// own nothing: the records keep the objects alive, so a changed pointer in a record calls for
// another build. Groups must be pushed in the order in which Apply reads them.
void EffectPass::BuildSteps()
{
    m_Steps.clear();
    auto word = [](const EffectVariablePtr& variable) { return reinterpret_cast<uintptr_t>(variable.get()); };
    // A literal is shifted up one bit and tagged with a low 1, so 5 becomes 11. Objects sit at
    // even addresses, so a variable's word never has that bit. The largest value, 0xFFFFFFFF,
    // becomes 0x1FFFFFFFF and needs 33 bits.
    auto state = [&word](const auto& r) { return r.literal ? uintptr_t(r.value) << 1 | 1u : word(r.variable); };
    // Starts at -1 so that a pass with no stage entries gets 0 as its first free stage. With
    // stages 0 and 1 in use, the result is 2.
    int highest = -1;
    for (const PassRenderState& r : m_RenderStates)
        m_Steps.push_back({state(r), 0, uint32_t(r.state)});
    for (const PassTextureStageState& t : m_TextureStageStates) {
        m_Steps.push_back({state(t), uint32_t(t.stage), uint32_t(t.state)});
        highest = std::max(highest, t.stage);
    }
    for (const PassSamplerState& t : m_SamplerStates) {
        m_Steps.push_back({state(t), uint32_t(t.stage), uint32_t(t.state)});
        highest = std::max(highest, t.stage);
    }
    for (const PassTexture& t : m_Textures) {
        m_Steps.push_back({word(t.variable), uint32_t(t.stage), 0});
        highest = std::max(highest, t.stage);
    }
    m_nFirstFreeStage = highest + 1;
    for (const PassTransform& t : m_Transforms)
        m_Steps.push_back({word(t.variable), 0, uint32_t(t.transform)});
    // A variant is its match step followed by its shader (and declaration)
    // in the word of the next step or two.
    for (const PixelShaderVariant& v : m_PixelShaders) {
        m_Steps.push_back({word(v.variable), v.match, 0});
        m_Steps.push_back({reinterpret_cast<uintptr_t>(v.shader), 0, 0});
    }
    for (const PassShaderConstant& c : m_PixelConstants)
        m_Steps.push_back({word(c.variable), c.reg, uint32_t(c.type)});
    for (const VertexShaderVariant& v : m_VertexShaders) {
        m_Steps.push_back({word(v.variable), v.match, 0});
        m_Steps.push_back({reinterpret_cast<uintptr_t>(v.shader), 0, 0});
        m_Steps.push_back({reinterpret_cast<uintptr_t>(v.declaration), 0, 0});
    }
    for (const PassShaderConstant& c : m_VertexConstants)
        m_Steps.push_back({word(c.variable), c.reg, uint32_t(c.type)});
    // Counts are in steps, not records: two pixel variants take four steps and two vertex variants
    // six. The order must agree with the pushes above and with the group indexes in Apply.
    const size_t counts[kStepGroups] = {m_RenderStates.size(),     m_TextureStageStates.size(),
                                        m_SamplerStates.size(),    m_Textures.size(),
                                        m_Transforms.size(),       2 * m_PixelShaders.size(),
                                        m_PixelConstants.size(),   3 * m_VertexShaders.size(),
                                        m_VertexConstants.size()};
    for (int g = 0; g < kStepGroups; ++g)
        m_StepCounts[g] = uint32_t(counts[g]);
}

namespace {

using SetConstants = HRESULT (STDMETHODCALLTYPE IDirect3DDevice9::*)(UINT, const float*, UINT);

EffectVariable* StepVariable(uintptr_t word)
{
    return reinterpret_cast<EffectVariable*>(word);
}

// The low bit tells the kinds apart: 11 is odd and gives 11 >> 1 = 5, while an even word is the
// address of a variable, read now.
DWORD StepValue(uintptr_t word)
{
    return word & 1u ? DWORD(word >> 1) : DWORD(StepVariable(word)->GetDWORD());
}

bool StepMatches(uintptr_t word, DWORD match)
{
    return !word || DWORD(StepVariable(word)->GetDWORD()) == match;
}

// Sends each constant to its start register through the member pointer, so one loop serves pixel
// and vertex shaders. Counts are in registers of four floats: a vector takes 1, a matrix 4, an
// array of 3 matrices 12. Array lengths are read from the variable here, so a resized array needs
// no rebuild.
template <class Step>
void WriteConstants(IDirect3DDevice9* device, SetConstants set, const Step* step, const Step* end)
{
    for (; step != end; ++step) {
        EffectVariable& v = *StepVariable(step->word);
        const UINT reg = step->a;
        switch (ShaderConstantType(step->b)) {
        case SCTFloat4: (device->*set)(reg, &v.GetVector()->x, 1); break;
        case SCTMatrix: (device->*set)(reg, &v.GetMatrix()->_11, 4); break;
        case SCTMatrixArray:
            // An empty array sends nothing, and its registers keep what they held.
            if (v.GetMatrixArrayCount() > 0 && v.GetMatrixArray())
                (device->*set)(reg, &v.GetMatrixArray()->_11, UINT(v.GetMatrixArrayCount()) * 4);
            break;
        // These matrices are kept as plain vectors, so the count is already in registers and is
        // not multiplied by 4.
        case SCTMatrixArray4x3:
        case SCTFloat4Array:
            if (v.GetVectorArrayCount() > 0 && v.GetVectorArray())
                (device->*set)(reg, &v.GetVectorArray()->x, UINT(v.GetVectorArrayCount()));
            break;
        default: break;
        }
    }
}

}  // namespace

// Puts the pass on the device in one walk over the steps. `end` moves forward by each group's
// count, so a group must be consumed or skipped before the next begins. Variables are read during
// the walk, so values set beforehand take effect without a rebuild.
void EffectPass::Apply() const
{
    CRenderStateManager* cache = CRenderStateManager::Instance();
    IDirect3DDevice9* device = cache->GetDevice();
    const Step* step = m_Steps.data();
    const Step* end = step + m_StepCounts[kRenderSteps];
    for (; step != end; ++step)
        cache->SetRenderState(D3DRENDERSTATETYPE(step->b), StepValue(step->word));
    for (end += m_StepCounts[kStageSteps]; step != end; ++step)
        cache->SetTextureStageState(step->a, D3DTEXTURESTAGESTATETYPE(step->b), StepValue(step->word));
    for (end += m_StepCounts[kSamplerSteps]; step != end; ++step)
        cache->SetSamplerState(step->a, D3DSAMPLERSTATETYPE(step->b), StepValue(step->word));
    for (end += m_StepCounts[kTextureSteps]; step != end; ++step)
        device->SetTexture(step->a, *StepVariable(step->word)->GetTextureSlot());
    // Direct3D stops blending at the first disabled stage, so switching off the one after the last
    // used keeps an earlier pass's stages out. A pass that uses stage 7 has no stage left to
    // switch off.
    if (m_nFirstFreeStage < 8) {
        const DWORD next = DWORD(m_nFirstFreeStage);
        cache->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
        cache->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTexture(next, nullptr);
    }
    for (end += m_StepCounts[kTransformSteps]; step != end; ++step)
        cache->SetTransform(D3DTRANSFORMSTATETYPE(step->b), StepVariable(step->word)->GetMatrix());

    // Remembers the match step itself, because the loop still moves `step` on by one variant after
    // a hit.
    const Step* pixel = nullptr;
    for (end += m_StepCounts[kPixelVariantSteps]; step != end && !pixel; step += 2)
        if (StepMatches(step->word, step->a))
            pixel = step;
    step = end;
    end += m_StepCounts[kPixelConstantSteps];
    // No match turns the pixel shader off and sends no constants. The assignment after this block
    // still carries the cursor past them.
    if (!pixel) {
        device->SetPixelShader(nullptr);
    } else {
        WriteConstants(device, &IDirect3DDevice9::SetPixelShaderConstantF, step, end);
        device->SetPixelShader(reinterpret_cast<IDirect3DPixelShader9*>(pixel[1].word));
    }
    step = end;

    const Step* vertex = nullptr;
    for (end += m_StepCounts[kVertexVariantSteps]; step != end && !vertex; step += 3)
        if (StepMatches(step->word, step->a))
            vertex = step;
    // Without a matching variant the device's vertex shader and declaration stay as they are. Only
    // vertex steps remain, so returning here skips nothing else.
    if (!vertex)
        return;
    step = end;
    end += m_StepCounts[kVertexConstantSteps];
    WriteConstants(device, &IDirect3DDevice9::SetVertexShaderConstantF, step, end);
    // With a vertex shader, Direct3D 9 expects each stage to read the coordinate set of its own
    // number. These two settings override what the pass's own stage steps wrote for them.
    for (DWORD i = 0; i < 8; ++i) {
        cache->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, i);
        cache->SetTextureStageState(i, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    device->SetVertexShader(reinterpret_cast<IDirect3DVertexShader9*>(vertex[1].word));
    device->SetVertexDeclaration(reinterpret_cast<IDirect3DVertexDeclaration9*>(vertex[2].word));
}

// Points each record at the technique's variable of the same name. CopyFrom needs this because
// copied passes still share the source's variables, and a value set on one technique would
// otherwise show in the other.
void EffectPass::RebindVariables(const Technique& technique)
{
    // A literal whose variable a table name takes over reads the table's.
    auto rebindState = [&technique](auto& r) {
        const EffectVariable* own = r.variable.get();
        RebindOne(r.variable, technique);
        if (r.variable.get() != own)
            r.literal = false;
    };
    for (auto& r : m_TextureStageStates)
        rebindState(r);
    for (auto& r : m_SamplerStates)
        rebindState(r);
    for (auto& r : m_RenderStates)
        rebindState(r);
    for (auto& r : m_Textures)
        RebindOne(r.variable, technique);
    for (auto& r : m_Transforms)
        RebindOne(r.variable, technique);
    for (auto& r : m_PixelConstants)
        RebindOne(r.variable, technique);
    for (auto& r : m_VertexConstants)
        RebindOne(r.variable, technique);
    for (auto& r : m_PixelShaders)
        RebindOne(r.variable, technique);
    for (auto& r : m_VertexShaders)
        RebindOne(r.variable, technique);
    // The steps still hold the old addresses, and a replaced variable may already have been
    // destroyed.
    BuildSteps();
}

Technique::Technique() : m_nSerial(g_nNextTechniqueSerial++) {}

Technique::Technique(const Technique& other) : m_nSerial(0) { CopyFrom(other); }

Technique::~Technique() = default;

// Each table variable is duplicated and the passes are rebound to the duplicates, so the
// techniques can be set independently. Shaders stay shared and only gain references, as do
// variables whose names are not in the table.
Technique& Technique::CopyFrom(const Technique& source)
{
    if (&source == this)
        return *this;
    m_Passes = source.m_Passes;
    m_bNeedsTangents = source.m_bNeedsTangents;
    m_Name = source.m_Name;
    m_EffectName = source.m_EffectName;
    m_Hook = source.m_Hook;
    m_Usage = source.m_Usage;
    m_Variables.clear();
    for (const auto& [name, entry] : source.m_Variables) {
        TechniqueVariableEntry copy;
        if (entry.variable) {
            copy.variable = std::make_shared<EffectVariable>(std::string(), std::string());
            *copy.variable = *entry.variable;
        }
        for (int i = 0; i < 4; ++i)
            copy.components[i] = entry.components[i];
        m_Variables.emplace(name, std::move(copy));
    }
    // Has to wait until the table is complete, because rebinding looks each variable up in it by
    // name.
    for (EffectPass& pass : m_Passes)
        pass.RebindVariables(*this);
    m_nSerial = g_nNextTechniqueSerial++;
    return *this;
}

// The effect name and the hook are kept; the other contents go, and the serial is new.
void Technique::Clear()
{
    m_Name.clear();
    m_Passes.clear();
    m_bNeedsTangents = false;
    m_Variables.clear();
    m_Usage.clear();
    m_nSerial = g_nNextTechniqueSerial++;
}

// The hook runs before the pass, so variables it sets are picked up in the same call. It runs even
// when the index is out of range, though no pass is then applied.
void Technique::ApplyPass(int index)
{
    if (m_Hook)
        m_Hook(*this);
    if (index >= 0 && index < GetPassCount())
        m_Passes[size_t(index)].Apply();
}

void Technique::SetEffectName(const std::string& name)
{
    m_EffectName = name;
    for (auto& [key, entry] : m_Variables)
        if (entry.variable)
            entry.variable->SetEffectName(name);
}

// Returns the table's own pointer, creating the variable on first use. Assigning through it does
// not reach passes that hold the old variable; they keep that one until they are rebound.
EffectVariablePtr& Technique::GetOrAddVariable(const std::string& name)
{
    TechniqueVariableEntry& entry = m_Variables[name];
    if (!entry.variable)
        entry.variable = std::make_shared<EffectVariable>(name, m_EffectName);
    return entry.variable;
}

EffectVariablePtr Technique::FindVariable(const std::string& name) const
{
    const auto it = m_Variables.find(name);
    return it == m_Variables.end() ? nullptr : it->second.variable;
}

// The result points into the table and is no longer valid after Clear or a CopyFrom into this
// technique.
const TechniqueVariableEntry* Technique::FindVariableEntry(const std::string& name) const
{
    const auto it = m_Variables.find(name);
    return it == m_Variables.end() ? nullptr : &it->second;
}

// Notes that a pass uses the variable. Component labels are stored only if the name is new: when
// pass 0 and then pass 1 declare it with different labels, those of pass 0 stay.
void Technique::DeclareVariable(const std::string& name, int passIndex, const std::string& x, const std::string& y,
                                const std::string& z, const std::string& w)
{
    if (!m_Variables.count(name)) {
        GetOrAddVariable(name);
        TechniqueVariableEntry& entry = m_Variables[name];
        entry.components[0] = x;
        entry.components[1] = y;
        entry.components[2] = z;
        entry.components[3] = w;
    }
    m_Usage[name].insert(passIndex);
}

// A missing name is logged and gives null, and the setters below then do nothing.
EffectVariablePtr* Technique::Lookup(const std::string& name)
{
    const auto it = m_Variables.find(name);
    if (it == m_Variables.end() || !it->second.variable) {
        LogPrint(&g_MainLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(),
                 m_EffectName.c_str());
        return nullptr;
    }
    return &it->second.variable;
}

void Technique::SetVector(const std::string& name, const D3DXVECTOR4& value)
{
    if (EffectVariablePtr* v = Lookup(name))
        (*v)->SetVector(&value.x);
}

void Technique::SetMatrix(const std::string& name, const D3DXMATRIX& value)
{
    if (EffectVariablePtr* v = Lookup(name))
        (*v)->SetMatrix(&value);
}

void Technique::SetTexture(const std::string& name, IDirect3DBaseTexture9* texture)
{
    if (EffectVariablePtr* v = Lookup(name))
        (*v)->SetTexture(texture);
}

void Technique::SetDWORD(const std::string& name, DWORD value)
{
    if (EffectVariablePtr* v = Lookup(name))
        (*v)->SetDWORD(int32_t(value));
}

void Technique::SetMatrixArray(const std::string& name, const D3DXMATRIX* matrices, unsigned count)
{
    if (EffectVariablePtr* v = Lookup(name))
        (*v)->SetMatrixArray(matrices, count);
}

void Technique::SetVectorArray(const std::string& name, const D3DXVECTOR4* vectors, unsigned count)
{
    if (EffectVariablePtr* v = Lookup(name))
        (*v)->SetVectorArray(vectors, count);
}

bool Technique::IsVariableUsedInPass(int passIndex, const std::string& name) const
{
    const auto it = m_Usage.find(name);
    return it != m_Usage.end() && it->second.count(passIndex) != 0;
}

void Technique::DumpVariables() const
{
    LogPrint(&g_MainLog, "Variables========================= \n");
    for (const auto& [name, entry] : m_Variables) {
        LogPrint(&g_MainLog, ">>> %s >>>", name.c_str());
        if (entry.variable)
            entry.variable->Print();
        LogPrint(&g_MainLog, "\n");
    }
    LogPrint(&g_MainLog, "================================== \n");
}

// Reads the vector, changes one component and writes it back, so the other three survive: (1, 2,
// 3, 4) with component 2 set to 9 becomes (1, 2, 9, 4). A name without usage or a component
// outside 0 to 3 is ignored.
void SetTechniqueVariableComponent(Technique& technique, const std::string& name, int component, float value)
{
    if (!technique.HasVariableUsage(name) || component < 0 || component > 3)
        return;
    EffectVariablePtr& variable = technique.GetOrAddVariable(name);
    D3DXVECTOR4 vector = *variable->GetVector();
    (&vector.x)[component] = value;
    variable->SetVector(&vector.x);
}

// The callbacks hold `this`, so the technique must stay alive at the same address while the
// control can call them. The variable is found again by name on each call.
void Technique::BindParamsToTuning(TuningControl& control, const std::string& prefix)
{
    for (const auto& [name, entry] : m_Variables) {
        for (int i = 0; i < 4; ++i) {
            if (entry.components[i].empty())
                continue;
            const std::string variableName = name;
            control.AddParameterLink(prefix + entry.components[i], [this, variableName, i](float value) {
                SetTechniqueVariableComponent(*this, variableName, i, value);
            });
        }
    }
}
