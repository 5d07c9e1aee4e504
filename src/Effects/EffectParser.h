// Reads one effect text (XML) into the techniques of an Effect: techniques,
// passes, stages, states, transforms, shader constants with register
// allocation and generated HLSL declarations, shaders with Match variants
// and Links, and vertex declarations. Never stops at a bad element: each
// problem becomes a message and the element is skipped. One parser per text;
// the vertex declaration and named shaders live for the whole parse.
// Runs on the thread that owns the device.
#pragma once
#include <d3dx9shader.h>
#include "Engine/Effect.h"

#include <d3d9.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

// Raised when the device refuses a shader or declaration; drops the technique.
class ErrorShaderLoading {};
class ErrorVertexShaderLoading : public ErrorShaderLoading {};
class ErrorPixelShaderLoading : public ErrorShaderLoading {};

struct ShaderConstantDeclaration {
    int reg;
    std::string type;
    std::string name;
    int count;
};

struct SamplerDeclaration {
    int stage;
    std::string name;
};

struct NamedVertexShader {
    IDirect3DVertexShader9* shader;
    std::vector<std::string> semantics;
    IDirect3DVertexDeclaration9* declaration;
};

// Element text: the value of the first child when it is a text node.
std::string GetElementText(const TiXmlElement* element);
// "Variable:name" (prefix without regard to case) gives true and the name.
bool IsVariableReference(const std::string& text, std::string& name);
ShaderConstantType ParseConstantType(const std::string& text, std::string& expected);
bool ParseVector4(const std::string& text, EffectVariable& variable);

class EffectParser {
public:
    EffectParser();
    EffectParser(const EffectParser&) = delete;
    EffectParser& operator=(const EffectParser&) = delete;
    ~EffectParser();

    bool Parse(const char* text, size_t length, Effect* effect);
    bool ParseRoot(const TiXmlDocument& document, Effect* effect);
    void ParseCondition(const TiXmlElement* element);
    void SetEffect(Effect* effect) { m_pEffect = effect; }
    void AddMessage(const std::string& message) { m_Messages.push_back(message); }
    const std::vector<std::string>& GetMessages() const { return m_Messages; }

    // Reformats compiler errors "...(line,column):..." with the source line
    // and a caret under the column; other lines are left out.
    static std::string FormatShaderError(const std::string& source, const std::string& errors);

    // Declarations generated for the pass being built, in front of the code.
    std::string BuildHlslConstantDeclarations(const std::string& code) const;
    std::string BuildHlslSamplerDeclarations(const std::string& code) const;
    int GetNextVertexRegister() const { return m_nNextVertexRegister; }
    int GetNextPixelRegister() const { return m_nNextPixelRegister; }
    const std::vector<D3DVERTEXELEMENT9>& GetVertexElements() const { return m_VertexElements; }
    const std::vector<std::string>& GetSemanticsNames() const { return m_SemanticsNames; }

    // Pieces of the walk, public so that single elements can be read.
    void ParseEffect(const TiXmlElement* element);
    void ParseTechnique(const TiXmlElement* element);
    void ParsePass(const TiXmlElement* element);
    void ParseStage(const TiXmlElement* element, int stage);
    void ParseRenderState(const TiXmlElement* element);
    void ParseTextureStageState(const TiXmlElement* element, int stage);
    void ParseSamplerState(const TiXmlElement* element, int stage);
    void ParseState(const TiXmlElement* element, int (*lookup)(const std::string&, std::string&),
                    const std::function<uint32_t(int, const std::string&, std::string&)>& parseValue,
                    const std::function<void(int, DWORD, EffectVariablePtr)>& add);
    void ParseStageTexture(const TiXmlElement* element, int stage);
    void ParseTransform(const TiXmlElement* element);
    void ParseVertexShaderConstant(const TiXmlElement* element);
    void ParsePixelShaderConstant(const TiXmlElement* element);
    void ParseVertexShader(const TiXmlElement* element);
    void ParsePixelShader(const TiXmlElement* element);
    void ParseMatch(const TiXmlElement* element);
    void ParseDeclaration(const TiXmlElement* element);
    void ParseStream(const TiXmlElement* element);
    void ParseStreamRegister(const TiXmlElement* element);
    void BuildVertexShader(const TiXmlElement* code);
    ID3DXBuffer* BuildShaderCode(const TiXmlElement* code, const std::string& source, bool hlsl,
                                 const char* defaultProfile, const char* errorFormat);
    void BuildPixelShader(const TiXmlElement* code);

private:
    void ParseShaderConstant(const TiXmlElement* element, bool vertex);
    EffectVariablePtr MatchVariable();

    std::vector<std::string> m_Messages;
    Effect* m_pEffect = nullptr;
    Technique m_Technique;
    EffectPass m_Pass;
    int m_nPassIndex = 0;
    int m_nStreamIndex = 0;
    std::vector<D3DVERTEXELEMENT9> m_VertexElements;
    std::vector<std::string> m_SemanticsNames;
    std::map<int, int> m_UsageCounters;
    uint16_t m_nStreamOffset = 0;
    std::string m_ShaderName;
    int m_nNextVertexRegister = 0;
    int m_nNextPixelRegister = 0;
    std::map<std::string, NamedVertexShader> m_NamedVertexShaders;
    std::map<std::string, IDirect3DPixelShader9*> m_NamedPixelShaders;
    std::string m_MatchVariable;
    uint32_t m_nMatchEqual = 0;
    int m_nMatchDefault = -1;
    std::vector<ShaderConstantDeclaration> m_VertexConstantDeclarations;
    std::vector<ShaderConstantDeclaration> m_PixelConstantDeclarations;
    std::vector<SamplerDeclaration> m_SamplerDeclarations;
};
