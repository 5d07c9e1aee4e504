// Effects: one effect file in memory. An Effect holds its name, the texture
// maps a material must have for it (the Condition) and its techniques; a
// Technique is a list of passes plus the named variables they read; an
// EffectPass sets render, stage and sampler states, textures, transforms,
// shader constants and shaders on the device, each value read through an
// EffectVariable at apply time. Meta effects keep their text with Lua blocks
// and are built once the blocks have run. Render thread only.
#pragma once
#include "Engine/EffectVariable.h"
#include "Lua/LuaMetaText.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

using EffectVariablePtr = std::shared_ptr<EffectVariable>;

enum ShaderConstantType : int32_t {
    SCTFloat4 = 0,
    SCTMatrix = 1,
    SCTMatrixArray = 2,
    SCTMatrixArray4x3 = 3,
    SCTFloat4Array = 4,
};

// Vertex data a pass's declaration supplies.
enum VertexDataBits : uint32_t {
    VDPosition = 1u << 0,
    VDNormal = 1u << 1,
    VDTexCoord = 1u << 2,
    VDTangent = 1u << 3,
    VDBinormal = 1u << 4,
};

// A state written as a literal keeps its value beside the entry as well
// (literal set): the pass reads it there instead of from a variable of its
// own, which only the entry could reach.
struct PassTextureStageState {
    int stage;
    D3DTEXTURESTAGESTATETYPE state;
    EffectVariablePtr variable;
    DWORD value = 0;
    bool literal = false;
};
struct PassSamplerState {
    int stage;
    D3DSAMPLERSTATETYPE state;
    EffectVariablePtr variable;
    DWORD value = 0;
    bool literal = false;
};
struct PassRenderState {
    D3DRENDERSTATETYPE state;
    EffectVariablePtr variable;
    DWORD value = 0;
    bool literal = false;
};
struct PassTexture {
    int stage;
    EffectVariablePtr variable;
};
struct PassTransform {
    D3DTRANSFORMSTATETYPE transform;
    EffectVariablePtr variable;
};
struct PassShaderConstant {
    unsigned reg;
    ShaderConstantType type;
    EffectVariablePtr variable;
    int arraySize;
};

// Variants hold a COM reference of their own on shader and declaration.
class PixelShaderVariant {
public:
    PixelShaderVariant(IDirect3DPixelShader9* shader, DWORD match, EffectVariablePtr variable);
    PixelShaderVariant(const PixelShaderVariant& other);
    PixelShaderVariant& operator=(const PixelShaderVariant& other);
    ~PixelShaderVariant();

    DWORD match;
    EffectVariablePtr variable;
    IDirect3DPixelShader9* shader;
};

class VertexShaderVariant {
public:
    VertexShaderVariant(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration, DWORD match,
                        EffectVariablePtr variable);
    VertexShaderVariant(const VertexShaderVariant& other);
    VertexShaderVariant& operator=(const VertexShaderVariant& other);
    ~VertexShaderVariant();

    DWORD match;
    EffectVariablePtr variable;
    IDirect3DVertexShader9* shader;
    IDirect3DVertexDeclaration9* declaration;
};

class Technique;

class EffectPass {
public:
    EffectPass() = default;
    void Clear();

    void AddTextureStageState(int stage, D3DTEXTURESTAGESTATETYPE state, DWORD value, EffectVariablePtr variable);
    void AddSamplerState(int stage, D3DSAMPLERSTATETYPE state, DWORD value, EffectVariablePtr variable);
    void AddRenderState(D3DRENDERSTATETYPE state, DWORD value, EffectVariablePtr variable);
    void AddTexture(int stage, EffectVariablePtr variable);
    void AddTransform(D3DTRANSFORMSTATETYPE transform, EffectVariablePtr variable);
    void AddPixelShaderConstant(unsigned reg, ShaderConstantType type, int arraySize, EffectVariablePtr variable);
    void AddPixelShaderConstant(unsigned reg, ShaderConstantType type, const EffectVariable& value);
    void AddVertexShaderConstant(unsigned reg, ShaderConstantType type, int arraySize, EffectVariablePtr variable);
    void AddVertexShaderConstant(unsigned reg, ShaderConstantType type, const EffectVariable& value);
    void AddPixelShaderVariant(IDirect3DPixelShader9* shader, DWORD match, EffectVariablePtr variable);
    void AddVertexShaderVariant(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
                                DWORD match, EffectVariablePtr variable);
    void SetVertexData(const std::vector<std::string>& names);
    uint32_t GetVertexDataMask() const { return m_VertexDataMask; }
    bool NeedsTangent() const { return (m_VertexDataMask & VDTangent) != 0; }

    void Apply() const;
    void RebindVariables(const Technique& technique);

    const std::vector<PassTextureStageState>& GetTextureStageStates() const { return m_TextureStageStates; }
    const std::vector<PassSamplerState>& GetSamplerStates() const { return m_SamplerStates; }
    const std::vector<PassRenderState>& GetRenderStates() const { return m_RenderStates; }
    const std::vector<PassTexture>& GetTextures() const { return m_Textures; }
    const std::vector<PassTransform>& GetTransforms() const { return m_Transforms; }
    const std::vector<PixelShaderVariant>& GetPixelShaderVariants() const { return m_PixelShaders; }
    const std::vector<VertexShaderVariant>& GetVertexShaderVariants() const { return m_VertexShaders; }
    const std::vector<PassShaderConstant>& GetPixelShaderConstants() const { return m_PixelConstants; }
    const std::vector<PassShaderConstant>& GetVertexShaderConstants() const { return m_VertexConstants; }

private:
    // One entry of the apply list. States: word is the variable, or the
    // literal value shifted up by one with the low bit set (a variable's
    // address is even); a is the stage, b the state. Textures: a is the
    // stage. Transforms: b is the transform. Constants: a is the register,
    // b the type. Variants: word is the variable or null, a the match, b the
    // variant's index.
    struct Step {
        uintptr_t word;
        uint32_t a;
        uint32_t b;
    };
    // Groups of the apply list, in the order Apply runs them.
    enum StepGroup {
        kRenderSteps,
        kStageSteps,
        kSamplerSteps,
        kTextureSteps,
        kTransformSteps,
        kPixelVariantSteps,
        kPixelConstantSteps,
        kVertexVariantSteps,
        kVertexConstantSteps,
        kStepGroups
    };
    void BuildSteps();

    // What Apply reads, in one block ahead of the entries: the entries
    // reduced to what a draw needs, made again whenever they change.
    std::vector<Step> m_Steps;
    uint32_t m_StepCounts[kStepGroups] = {};
    int32_t m_nFirstFreeStage = 0;  // the stage after the highest used; 8 and up: none to switch off
    std::vector<PassTextureStageState> m_TextureStageStates;
    std::vector<PassSamplerState> m_SamplerStates;
    std::vector<PassRenderState> m_RenderStates;
    std::vector<PassTexture> m_Textures;
    std::vector<PassTransform> m_Transforms;
    std::vector<PixelShaderVariant> m_PixelShaders;
    std::vector<VertexShaderVariant> m_VertexShaders;
    std::vector<PassShaderConstant> m_PixelConstants;
    std::vector<PassShaderConstant> m_VertexConstants;
    uint32_t m_VertexDataMask = 0;
};

struct TechniqueVariableEntry {
    EffectVariablePtr variable;
    std::string components[4];  // tuning names of x, y, z, w; empty: unbound
};

class TuningControl;

class Technique {
public:
    using ApplyHook = std::function<void(Technique&)>;

    Technique();
    Technique(const Technique& other);
    Technique& operator=(const Technique& other) { return CopyFrom(other); }
    ~Technique();

    Technique& CopyFrom(const Technique& source);
    void Clear();
    int GetSerial() const { return m_nSerial; }

    void AddPass(const EffectPass& pass)
    {
        m_Passes.push_back(pass);
        m_bNeedsTangents = m_bNeedsTangents || pass.NeedsTangent();
    }
    int GetPassCount() const { return int(m_Passes.size()); }
    const EffectPass& GetPass(int index) const { return m_Passes[size_t(index)]; }
    void ApplyPass(int index);

    void SetName(const std::string& name) { m_Name = name; }
    std::string GetName() const { return m_Name; }
    void SetEffectName(const std::string& name);
    const std::string& GetEffectName() const { return m_EffectName; }

    EffectVariablePtr& GetOrAddVariable(const std::string& name);
    // Null when the table lacks the name.
    EffectVariablePtr FindVariable(const std::string& name) const;
    const TechniqueVariableEntry* FindVariableEntry(const std::string& name) const;
    void DeclareVariable(const std::string& name, int passIndex, const std::string& x, const std::string& y,
                         const std::string& z, const std::string& w);
    void SetVector(const std::string& name, const D3DXVECTOR4& value);
    void SetMatrix(const std::string& name, const D3DXMATRIX& value);
    void SetTexture(const std::string& name, IDirect3DBaseTexture9* texture);
    void SetDWORD(const std::string& name, DWORD value);
    void SetMatrixArray(const std::string& name, const D3DXMATRIX* matrices, unsigned count);
    void SetVectorArray(const std::string& name, const D3DXVECTOR4* vectors, unsigned count);

    bool HasVariableUsage(const std::string& name) const { return m_Usage.count(name) != 0; }
    bool IsVariableUsedInPass(int passIndex, const std::string& name) const;
    bool NeedsTangents() const { return m_bNeedsTangents; }
    void SetApplyHook(ApplyHook hook) { m_Hook = std::move(hook); }
    void DumpVariables() const;
    const std::unordered_map<std::string, TechniqueVariableEntry>& GetVariables() const { return m_Variables; }

    // Binds every named component of the table's variables to the tuning
    // value prefix + component name.
    void BindParamsToTuning(TuningControl& control, const std::string& prefix);

private:
    EffectVariablePtr* Lookup(const std::string& name);

    // What a draw reads (passes, the hook) ahead of the tables.
    int m_nSerial;
    bool m_bNeedsTangents = false;  // some pass reads tangents; kept with m_Passes
    std::vector<EffectPass> m_Passes;
    ApplyHook m_Hook;
    std::unordered_map<std::string, TechniqueVariableEntry> m_Variables;
    std::unordered_map<std::string, std::set<int>> m_Usage;
    std::string m_Name;
    std::string m_EffectName;
};

// Writes one component of a vector variable that some pass references.
void SetTechniqueVariableComponent(Technique& technique, const std::string& name, int component, float value);

struct ConditionTexture {
    std::string textureName;
    std::string type;
};

class Effect {
public:
    Effect() = default;
    Effect(const Effect&) = default;
    Effect& operator=(const Effect&) = default;
    ~Effect() = default;

    // True when the text holds Lua blocks (a meta effect).
    bool SetSourceText(const char* text, size_t length);
    void BuildFromMetaText();
    Technique& FindValidTechnique();
    void AddTechnique(const Technique& technique);
    void AddConditionTexture(const std::string& name, const char* type);
    bool MatchesMaps(const std::vector<std::string>& maps) const;
    void GetConditionTextureNames(std::vector<std::string>& names) const;
    const std::vector<ConditionTexture>& GetConditionTextures() const { return m_Conditions; }

    int GetTechniqueCount() const { return int(m_Techniques.size()); }
    Technique& GetTechnique(int index) { return m_Techniques[size_t(index)]; }
    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    const std::string& GetFileName() const { return m_FileName; }
    void SetFileName(const std::string& name) { m_FileName = name; }
    bool IsMeta() const { return m_bMeta; }
    bool IsBuilt() const { return m_bBuilt; }
    void ClearBuilt() { m_bBuilt = false; }
    CLuaMetaText& GetMetaText() { return m_MetaText; }
    bool LoadXmlFile(const char* path);

private:
    void ExtractMetaBlock(const std::string& blockName);

    std::vector<Technique> m_Techniques;
    std::string m_Name;
    std::vector<ConditionTexture> m_Conditions;
    CLuaMetaText m_MetaText;
    bool m_bMeta = false;
    bool m_bBuilt = false;
    std::string m_FileName;
};

// Evaluates (with the variables, or none) and builds a meta effect whose
// blocks need no material variable; plain effects are left alone.
void MakeMetaEffectWithoutStaticVariables(Effect* effect, const LuaVariableMap* variables);
