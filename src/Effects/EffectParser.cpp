// The effect file reader.
#include "Effects/EffectParser.h"

#include "Effects/StateNames.h"
#include "Graphics/RenderStateManager.h"
#include "Utils/Numeric.h"

#include <d3dx9shader.h>
#include <dxresult.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <strings.h>

namespace {

// Walks effect XML and fills an Effect, going from ParseRoot through ParseEffect, ParseTechnique
// and ParsePass to the handlers for states, constants and shaders. The current technique and pass
// are scratch members, handed on only when their element has been read to its end, so an early
// return drops them. Order within a pass matters: textures, constants and vertex declarations must
// precede the shader Code that uses them, because the generated HLSL lines and vertex elements
// come from what has been read so far. Problems gather as messages, and a shader loading exception
// drops just the technique being read.
bool Named(const TiXmlElement* element, const char* name)
{
    return strcasecmp(element->Value(), name) == 0;
}

std::string Attribute(const TiXmlElement* element, const char* name)
{
    // A missing attribute and an empty one look the same to the caller; code that must tell them
    // apart asks the element directly.
    const char* value = element->Attribute(name);
    return value ? value : "";
}

const char* kConstantTypes = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";

// How a constant type is written in generated HLSL. A type not marked as an array is declared as a
// single value whatever its count.
struct ConstantShape {
    const char* hlslType;
    int registersPerElement;
    bool array;
};

// Indexed by ShaderConstantType.
const ConstantShape kShapes[] = {
    {"float4", 1, false}, {"float4x4", 4, false}, {"float4x4", 4, true}, {"float4x3", 1, true}, {"float4", 1, true},
};

std::string DeclarationLines(const std::vector<ShaderConstantDeclaration>& list)
{
    std::string text;
    for (const ShaderConstantDeclaration& d : list) {
        std::string expected;
        // The expected text can be ignored, because ParseShaderConstant refuses unknown types
        // before it records a declaration.
        const ShaderConstantType type = ParseConstantType(d.type, expected);
        const ConstantShape& shape = kShapes[type];
        unsigned length = 1;
        // ParseShaderConstant stores 4x3 arrays as a count of registers, three to a matrix: an
        // ArraySize of 20 is held as 60 and divided back to 20 here.
        if (shape.array)
            length = unsigned(type == SCTMatrixArray4x3 ? d.count / 3 : d.count);
        // An array of one element is declared without brackets, so the shader code must use it as
        // a plain value.
        if (length > 1)
            text += FormatString("%s %s[%u] : register(c%u);\n", shape.hlslType, d.name.c_str(), length,
                                 unsigned(d.reg));
        else
            text += FormatString("%s %s : register(c%u);\n", shape.hlslType, d.name.c_str(), unsigned(d.reg));
    }
    return text;
}

// Bytes taken by a vertex element, indexed by its D3DDECLTYPE value. ParseStreamRegister adds them
// to the stream offset, so the type lookup must give 0 to 7; a new type needs its size here.
const int kDeclTypeSizes[] = {4, 8, 12, 16, 4, 4, 4, 8};

}  // namespace

std::string GetElementText(const TiXmlElement* element)
{
    // A null element is accepted and gives empty text. Only the first child is looked at, so text
    // after a nested element is not found.
    const TiXmlNode* child = element ? element->FirstChild() : nullptr;
    if (child && child->ToText())
        return child->Value();
    return std::string();
}

bool IsVariableReference(const std::string& text, std::string& name)
{
    // The prefix is nine characters long and matches in any letter case, while the name keeps its
    // own: variable:Diffuse gives Diffuse. The prefix alone gives true with an empty name. On
    // false the name is left untouched.
    if (text.size() < 9 || strncasecmp(text.c_str(), "Variable:", 9) != 0)
        return false;
    name = text.substr(9);
    return true;
}

ShaderConstantType ParseConstantType(const std::string& text, std::string& expected)
{
    // The position is cast to ShaderConstantType, so this order must follow the enum, as kShapes
    // does. Success leaves the expected text alone, so callers pass an empty string and test it
    // afterwards; the returned SCTFloat4 does not tell failure from a real Float4.
    static const char* const kNames[] = {"Float4", "Matrix", "MatrixArray", "MatrixArray4x3", "Float4Array"};
    for (int i = 0; i < 5; ++i)
        if (strcasecmp(text.c_str(), kNames[i]) == 0)
            return ShaderConstantType(i);
    expected = kConstantTypes;
    return SCTFloat4;
}

bool ParseVector4(const std::string& text, EffectVariable& variable)
{
    float v[4];
    char close = 0;
    // Five conversions are needed, the last being the closing bracket: (1, 0, 0.5, 1) passes,
    // while three numbers or a missing bracket fail and leave the variable unchanged. Text after
    // the bracket is ignored.
    if (std::sscanf(text.c_str(), " (%f ,%f ,%f ,%f %c", &v[0], &v[1], &v[2], &v[3], &close) != 5 || close != ')')
        return false;
    variable.SetVector(v);
    return true;
}

EffectParser::EffectParser() = default;

// The parser keeps the creation reference of every named shader and
// declaration until the parse ends; variants hold references of their own.
EffectParser::~EffectParser()
{
    for (auto& [name, entry] : m_NamedVertexShaders) {
        if (entry.shader)
            entry.shader->Release();
        if (entry.declaration)
            entry.declaration->Release();
    }
    for (auto& [name, shader] : m_NamedPixelShaders)
        if (shader)
            shader->Release();
}

bool EffectParser::Parse(const char* text, size_t length, Effect* effect)
{
    // Null text or zero length becomes an empty document, for which ParseRoot returns false.
    std::string source = length && text ? std::string(text, length) : std::string();
    // The XML library steps over the end of a text that ends inside a
    // multi-byte character; zeros after the end keep its reads in the copy.
    source.append(4, '\0');
    TiXmlDocument document;
    document.Parse(source.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return ParseRoot(document, effect);
}

bool EffectParser::ParseRoot(const TiXmlDocument& document, Effect* effect)
{
    m_pEffect = effect;
    // Messages belong to one parse, but named shaders stay until the parser is destroyed, so a
    // later parse with the same parser can link to them.
    m_Messages.clear();
    bool found = false;
    // The result tells only whether an Effect element was there; errors inside it show up in the
    // messages alone. Several Effect elements would all write into the same effect.
    for (const TiXmlElement* e = document.FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (Named(e, "Effect")) {
            found = true;
            ParseEffect(e);
        }
    }
    return found;
}

void EffectParser::ParseEffect(const TiXmlElement* element)
{
    // Children are handled in document order, so Name must come before the techniques, which copy
    // the effect name as they are read. Unknown elements are skipped in silence.
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (Named(e, "Name"))
            m_pEffect->SetName(GetElementText(e));
        else if (Named(e, "Condition"))
            ParseCondition(e);
        else if (Named(e, "Technique"))
            ParseTechnique(e);
    }
}

void EffectParser::ParseCondition(const TiXmlElement* element)
{
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (!Named(e, "Texture"))
            continue;
        const TiXmlNode* child = e->FirstChild();
        // A Texture that does not start with text adds no condition, which also lowers the number
        // of maps the effect asks for.
        if (child && child->ToText())
            m_pEffect->AddConditionTexture(child->Value(), e->Attribute("Type"));
    }
}

void EffectParser::ParseTechnique(const TiXmlElement* element)
{
    m_Technique.Clear();
    m_Technique.SetEffectName(m_pEffect->GetName());
    m_nPassIndex = 0;
    // A Disabled child, wherever it stands, drops the technique together with the passes already
    // read. A shader the device refuses does the same, and the following techniques are still
    // parsed.
    try {
        for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
            if (Named(e, "Name"))
                m_Technique.SetName(GetElementText(e));
            else if (Named(e, "Pass"))
                ParsePass(e);
            else if (Named(e, "Disabled"))
                return;
        }
    } catch (const ErrorShaderLoading&) {
        // The shader builders add their message before they throw, so there is nothing more to
        // report.
        return;
    }
    m_pEffect->AddTechnique(m_Technique);
}

void EffectParser::ParsePass(const TiXmlElement* element)
{
    // Declarations and automatic register numbers start afresh for each pass; otherwise a shader
    // here would be given the constants and samplers of the pass before.
    m_Pass.Clear();
    m_VertexConstantDeclarations.clear();
    m_PixelConstantDeclarations.clear();
    m_SamplerDeclarations.clear();
    m_nNextVertexRegister = 0;
    m_nNextPixelRegister = 0;
    // Stages are numbered by their order in the pass, from 0. A disabled Stage still uses up its
    // number.
    int stage = 0;
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (Named(e, "Stage"))
            ParseStage(e, stage++);
        else if (Named(e, "RenderState"))
            ParseRenderState(e);
        else if (Named(e, "Transform"))
            ParseTransform(e);
        else if (Named(e, "VertexShaderConstant"))
            ParseVertexShaderConstant(e);
        else if (Named(e, "PixelShaderConstant"))
            ParsePixelShaderConstant(e);
        else if (Named(e, "VertexShader"))
            ParseVertexShader(e);
        else if (Named(e, "PixelShader"))
            ParsePixelShader(e);
        else if (Named(e, "Disabled"))
            return;
    }
    // Reached only when no Disabled child was met. A disabled pass does not advance the index, so
    // the next pass takes its number, though variables it declared on the technique remain.
    m_Technique.AddPass(m_Pass);
    ++m_nPassIndex;
}

void EffectParser::ParseStage(const TiXmlElement* element, int stage)
{
    // Unlike in a pass or technique, Disabled here only ends the reading: states and textures
    // placed before it stay in the pass.
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (Named(e, "TextureStageState"))
            ParseTextureStageState(e, stage);
        else if (Named(e, "Texture"))
            ParseStageTexture(e, stage);
        else if (Named(e, "Disabled"))
            return;
        else if (Named(e, "SamplerState"))
            ParseSamplerState(e, stage);
    }
}

// One state element of any family: its name through lookup, its value either
// a variable reference or a literal through parseValue, handed to add with
// the variable (null for a literal).
void EffectParser::ParseState(const TiXmlElement* element, int (*lookup)(const std::string&, std::string&),
                              const std::function<uint32_t(int, const std::string&, std::string&)>& parseValue,
                              const std::function<void(int, DWORD, EffectVariablePtr)>& add)
{
    const std::string stateText = Attribute(element, "State"), value = Attribute(element, "Value");
    std::string expected;
    // Each lookup reports failure by filling the expected text, not through its return value. The
    // same string then serves the value check, which works because it is still empty at that
    // point.
    const int state = lookup(stateText, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", stateText.c_str(), expected.c_str()));
        return;
    }
    std::string name;
    if (IsVariableReference(value, name)) {
        m_Technique.DeclareVariable(name, m_nPassIndex, "", "", "", "");
        // The 0 only fills the literal slot; the variable handed over with it is what the state
        // refers to.
        add(state, 0, m_Technique.GetOrAddVariable(name));
        return;
    }
    // The state goes along because the valid words and numbers depend on which state is being set.
    const uint32_t literal = parseValue(state, value, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", value.c_str(), expected.c_str()));
        return;
    }
    add(state, literal, nullptr);
}

void EffectParser::ParseRenderState(const TiXmlElement* element)
{
    ParseState(
        element, LookupRenderStateName,
        [](int state, const std::string& text, std::string& expected) {
            // The lambda only swaps the arguments: this reader takes the text before the state.
            return ParseRenderStateValue(text, state, expected);
        },
        [this](int state, DWORD value, EffectVariablePtr variable) {
            m_Pass.AddRenderState(D3DRENDERSTATETYPE(state), value, std::move(variable));
        });
}

void EffectParser::ParseTextureStageState(const TiXmlElement* element, int stage)
{
    ParseState(element, LookupTextureStageStateName, ParseTextureStageValue,
               [this, stage](int state, DWORD value, EffectVariablePtr variable) {
                   m_Pass.AddTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(state), value, std::move(variable));
               });
}

void EffectParser::ParseSamplerState(const TiXmlElement* element, int stage)
{
    ParseState(element, LookupSamplerStateName, ParseSamplerStateValue,
               [this, stage](int state, DWORD value, EffectVariablePtr variable) {
                   m_Pass.AddSamplerState(stage, D3DSAMPLERSTATETYPE(state), value, std::move(variable));
               });
}

void EffectParser::ParseStageTexture(const TiXmlElement* element, int stage)
{
    const std::string value = Attribute(element, "Value");
    std::string name;
    if (!IsVariableReference(value, name)) {
        // A stage texture has no literal form. The stage is left without this texture, and no
        // sampler line is generated for it.
        AddMessage(FormatString("Warning: Texture value is not a variable(\"%s\").", value.c_str()));
        return;
    }
    m_Technique.DeclareVariable(name, m_nPassIndex, "", "", "", "");
    m_Pass.AddTexture(stage, m_Technique.GetOrAddVariable(name));
    // The variable name doubles as the HLSL sampler name: Variable:Diffuse in the first stage
    // becomes a sampler called Diffuse at register s0.
    m_SamplerDeclarations.push_back({stage, name});
}

void EffectParser::ParseTransform(const TiXmlElement* element)
{
    const std::string stateText = Attribute(element, "State"), value = Attribute(element, "Value");
    std::string expected;
    const int transform = LookupTransformName(stateText, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error: Find %s; Expected: %s\n", stateText.c_str(), expected.c_str()));
        return;
    }
    std::string name;
    // A matrix cannot be written as a literal here, so the value has to name a variable.
    if (!IsVariableReference(value, name)) {
        AddMessage("Transformation value must be variable\n");
        return;
    }
    m_Technique.DeclareVariable(name, m_nPassIndex, "", "", "", "");
    m_Pass.AddTransform(D3DTRANSFORMSTATETYPE(transform), m_Technique.GetOrAddVariable(name));
}

void EffectParser::ParseVertexShaderConstant(const TiXmlElement* element) { ParseShaderConstant(element, true); }

void EffectParser::ParsePixelShaderConstant(const TiXmlElement* element) { ParseShaderConstant(element, false); }

void EffectParser::ParseShaderConstant(const TiXmlElement* element, bool vertex)
{
    const char* kind = vertex ? "VertexShaderConstant" : "PixelShaderConstant";
    // A reference, so that the automatic numbering below moves on for the right kind of shader;
    // vertex and pixel registers are counted apart.
    int& next = vertex ? m_nNextVertexRegister : m_nNextPixelRegister;
    const std::string typeText = Attribute(element, "Type");
    std::string expected;
    const ShaderConstantType type = ParseConstantType(typeText, expected);
    if (!expected.empty()) {
        AddMessage(FormatString("Error in %s->Type: Find %s; Expected %s\n", kind, typeText.c_str(),
                                expected.c_str()));
        return;
    }
    const char* registerText = element->Attribute("Register");
    // Without a Register attribute the constant follows the previous one. With one, numbering goes
    // on from that value; the %i format also reads hexadecimal, so 0x10 means 16.
    int reg = next;
    if (registerText) {
        reg = -1;
        std::sscanf(registerText, "%i", &reg);
        next = reg;
    }
    int count = 1;
    if (const char* size = element->Attribute("ArraySize"))
        count = std::atoi(size);
    // From here on the count of a 4x3 array is in registers, three to a matrix; DeclarationLines
    // divides it back.
    if (type == SCTMatrixArray4x3)
        count *= 3;
    // Full matrices take four registers each. A Matrix at register 4 makes the next free one 8; a
    // MatrixArray4x3 of 20 at register 10 takes 60 and makes it 70.
    const int registers = (type == SCTMatrix || type == SCTMatrixArray) ? 4 * count : count;
    next = reg + registers;
    if (reg == -1) {
        AddMessage(FormatString("Error in %s->Register: Find %s; Expected Integer\n", kind,
                                registerText ? registerText : ""));
        return;
    }
    const std::string value = Attribute(element, "Value");
    std::string name;
    if (IsVariableReference(value, name)) {
        std::string components[4];
        // Params sets all four components and the single attributes then override it: Params a
        // with ParamY b gives a, b, a, a.
        if (const char* params = element->Attribute("Params"))
            for (std::string& c : components)
                c = params;
        static const char* const kParams[] = {"ParamX", "ParamY", "ParamZ", "ParamW"};
        for (int i = 0; i < 4; ++i)
            if (const char* p = element->Attribute(kParams[i]))
                components[i] = p;
        m_Technique.DeclareVariable(name, m_nPassIndex, components[0], components[1], components[2],
                                    components[3]);
        EffectVariablePtr variable = m_Technique.GetOrAddVariable(name);
        variable->SetMaxArraySize(count);
        // The variable starts with an empty array of the fitting kind. A 4x3 array counts as a
        // vector array, in line with its count being in registers.
        if (type == SCTMatrixArray)
            variable->SetMatrixArray(nullptr, 0);
        else if (type == SCTMatrixArray4x3 || type == SCTFloat4Array)
            variable->SetVectorArray(nullptr, 0);
        if (vertex) {
            m_Pass.AddVertexShaderConstant(unsigned(reg), type, count, variable);
            m_VertexConstantDeclarations.push_back({reg, typeText, name, count});
        } else {
            m_Pass.AddPixelShaderConstant(unsigned(reg), type, count, variable);
            m_PixelConstantDeclarations.push_back({reg, typeText, name, count});
        }
        return;
    }
    // A literal has no name, so it gets no generated declaration, and shader code has to refer to
    // its register itself.
    EffectVariable scratch("", "");
    if (!ParseVector4(value, scratch)) {
        AddMessage(FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", kind, value.c_str()));
        return;
    }
    if (vertex)
        m_Pass.AddVertexShaderConstant(unsigned(reg), type, scratch);
    else
        m_Pass.AddPixelShaderConstant(unsigned(reg), type, scratch);
}

std::string EffectParser::BuildHlslConstantDeclarations(const std::string& code) const
{
    // The lines added in front shift the compiler's line numbers, which is why error formatting is
    // given this combined source and not the text from the file.
    return DeclarationLines(m_VertexConstantDeclarations) + code;
}

std::string EffectParser::BuildHlslSamplerDeclarations(const std::string& code) const
{
    // Samplers come first, then the pixel constants, then the code. Textures and constants placed
    // after the shader in the pass are not included.
    std::string text;
    for (const SamplerDeclaration& s : m_SamplerDeclarations)
        text += FormatString("sampler %s : register(s%u);\n", s.name.c_str(), unsigned(s.stage));
    text += "\n";
    text += DeclarationLines(m_PixelConstantDeclarations);
    text += "\n";
    return text + code;
}

void EffectParser::ParseVertexShader(const TiXmlElement* element)
{
    // Cleared for each shader element, so that a Match in an earlier shader does not carry over to
    // this one.
    m_MatchVariable.clear();
    m_nMatchEqual = 0;
    m_nMatchDefault = -1;
    m_ShaderName = Attribute(element, "Name");
    // Code uses the Declaration and Match read before it. A Match stays in force until the next
    // one, so alternating Match and Code elements add one variant for each value.
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (Named(e, "Declaration"))
            ParseDeclaration(e);
        else if (Named(e, "Code"))
            BuildVertexShader(e);
        else if (Named(e, "Match"))
            ParseMatch(e);
    }
    // Handled after all children, so a Match applies to the link wherever it stands. The target
    // must have been built earlier by this parser under that name.
    const char* link = element->Attribute("Link");
    if (!link)
        return;
    const auto it = m_NamedVertexShaders.find(link);
    if (it == m_NamedVertexShaders.end()) {
        AddMessage(FormatString("Can't find link to vertex shader %s\n", link));
        return;
    }
    m_Pass.AddVertexShaderVariant(it->second.shader, it->second.declaration, m_nMatchEqual, MatchVariable());
    // The semantics come from the named shader, since a link needs no Declaration of its own.
    m_Pass.SetVertexData(it->second.semantics);
}

void EffectParser::ParsePixelShader(const TiXmlElement* element)
{
    m_MatchVariable.clear();
    m_nMatchEqual = 0;
    m_nMatchDefault = -1;
    m_ShaderName = Attribute(element, "Name");
    // Follows the order rules of ParseVertexShader: a Match has to stand before the Code it
    // applies to.
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (Named(e, "Code"))
            BuildPixelShader(e);
        else if (Named(e, "Match"))
            ParseMatch(e);
    }
    const char* link = element->Attribute("Link");
    if (!link)
        return;
    const auto it = m_NamedPixelShaders.find(link);
    if (it == m_NamedPixelShaders.end()) {
        AddMessage(FormatString("Can't find link to pixel shader %s\n", link));
        return;
    }
    m_Pass.AddPixelShaderVariant(it->second, m_nMatchEqual, MatchVariable());
}

void EffectParser::ParseMatch(const TiXmlElement* element)
{
    std::string name;
    const char* value = element->Attribute("Value");
    if (!value || !IsVariableReference(value, name)) {
        AddMessage("Expected variable in 'Value' attribute\n");
        return;
    }
    m_MatchVariable = name;
    unsigned equal = 0;
    const char* equalText = element->Attribute("Equal");
    if (!equalText || std::sscanf(equalText, "%u", &equal) != 1) {
        AddMessage("Expected integer in 'Equal' attribute\n");
        return;
    }
    m_nMatchEqual = equal;
    // Minus one stands for no default. Missing, unreadable and negative values all end with
    // MatchVariable leaving the variable's value alone, while 0 is a real default and is written.
    int fallback = -1;
    const char* defaultText = element->Attribute("Default");
    if (!defaultText || std::sscanf(defaultText, "%i", &fallback) != 1)
        fallback = -1;
    m_nMatchDefault = fallback;
}

// The variant's variable; the Default (when given) is written as a DWORD.
EffectVariablePtr EffectParser::MatchVariable()
{
    if (m_MatchVariable.empty())
        return nullptr;
    m_Technique.DeclareVariable(m_MatchVariable, m_nPassIndex, "", "", "", "");
    EffectVariablePtr variable = m_Technique.GetOrAddVariable(m_MatchVariable);
    if (m_nMatchDefault >= 0)
        variable->SetDWORD(m_nMatchDefault);
    return variable;
}

void EffectParser::ParseDeclaration(const TiXmlElement* element)
{
    m_nStreamIndex = 0;
    m_VertexElements.clear();
    m_SemanticsNames.clear();
    // Usage indices run over the whole declaration and not per stream, so the counters are cleared
    // here. The elements last until another Declaration, and later Code without one uses them
    // again.
    m_UsageCounters.clear();
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement())
        if (Named(e, "Stream"))
            ParseStream(e);
    // The end marker that CreateVertexDeclaration needs. It also keeps the list from being empty
    // after a Declaration, which BuildVertexShader takes as a sign that one was read.
    m_VertexElements.push_back({0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0});
}

void EffectParser::ParseStream(const TiXmlElement* element)
{
    // Offsets restart for each stream, because each stream is read from its own vertex buffer.
    m_nStreamOffset = 0;
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement())
        if (Named(e, "Register"))
            ParseStreamRegister(e);
    ++m_nStreamIndex;
}

void EffectParser::ParseStreamRegister(const TiXmlElement* element)
{
    const char* semantics = element->Attribute("Semantics");
    if (!semantics) {
        AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
        return;
    }
    const char* numberText = element->Attribute("Number");
    int number = -1;
    // The number must be an integer other than -1, but its value is not used: element order alone
    // sets the offsets.
    if (!numberText || std::sscanf(numberText, "%i", &number) != 1 || number == -1) {
        AddMessage(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                                numberText ? numberText : "(null)"));
        return;
    }
    const std::string typeText = Attribute(element, "Type");
    std::string typeExpected, usageExpected;
    const int type = LookupDeclType(typeText, typeExpected);
    const int usage = LookupDeclUsage(semantics, usageExpected);
    // The first register with a usage gets index 0 and the next one 1, so two texture coordinate
    // registers are told apart without an index in the file.
    const int usageIndex = m_UsageCounters[usage]++;
    if (!typeExpected.empty()) {
        AddMessage(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                                typeText.c_str(), typeExpected.c_str()));
    }
    if (!usageExpected.empty()) {
        AddMessage(FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                                semantics, usageExpected.c_str()));
    }
    // Both lookups are checked before this point, so one register can report two errors. A refused
    // register adds no element and does not move the offset.
    if (typeExpected.empty() && usageExpected.empty()) {
        m_VertexElements.push_back({WORD(m_nStreamIndex), m_nStreamOffset, BYTE(type), D3DDECLMETHOD_DEFAULT,
                                    BYTE(usage), BYTE(usageIndex)});
        // A 12-byte type followed by an 8-byte one gives offsets 0 and 12, and leaves 20 for the
        // next register.
        m_nStreamOffset = uint16_t(m_nStreamOffset + kDeclTypeSizes[type]);
    }
    m_SemanticsNames.push_back(semantics);
}

// Compiles (HLSL) or assembles a shader's source; a failure is reported with
// the stage's message and gives null.
ID3DXBuffer* EffectParser::BuildShaderCode(const TiXmlElement* code, const std::string& source, bool hlsl,
                                           const char* defaultProfile, const char* errorFormat)
{
    // The caller owns the returned buffer and must release it. Both pointers start as null, so the
    // cleanup can tell which ones the library filled.
    ID3DXBuffer* buffer = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr;
    if (hlsl) {
        const char* entry = code->Attribute("Entry");
        const char* profile = code->Attribute("Profile");
        hr = D3DXCompileShader(source.c_str(), UINT(source.size()), nullptr, nullptr, entry ? entry : "main",
                               profile ? profile : defaultProfile, 0, &buffer, &errors, nullptr);
    } else {
        hr = D3DXAssembleShader(source.c_str(), UINT(source.size()), nullptr, nullptr, 0, &buffer, &errors);
    }
    // The library's text is used only on failure; warnings from a successful build are dropped. It
    // is copied into a string before its buffer is released below.
    if (FAILED(hr)) {
        const std::string errorText = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
        AddMessage(FormatString(errorFormat, FormatShaderError(source, errorText).c_str()));
        if (buffer)
            buffer->Release();
        buffer = nullptr;
    }
    if (errors)
        errors->Release();
    return buffer;
}

void EffectParser::BuildVertexShader(const TiXmlElement* code)
{
    const TiXmlNode* child = code->FirstChild();
    // A Code element that does not start with text is skipped without a message.
    if (!child || !child->ToText())
        return;
    const std::string text = child->Value();
    const bool hlsl = strcasecmp(Attribute(code, "Type").c_str(), "hlsl") == 0;
    // Only HLSL gets the generated declarations; assembly text is passed on as written and names
    // its registers directly.
    const std::string source = hlsl ? BuildHlslConstantDeclarations(text) : text;
    // Source that does not compile only leaves the pass without this variant. The technique is
    // dropped only for failures on the device, which throw.
    ID3DXBuffer* buffer = BuildShaderCode(code, source, hlsl, "vs_2_0", "Error in vertex shader: %s\n");
    if (!buffer)
        return;
    HRESULT hr;
    IDirect3DDevice9* device = CRenderStateManager::Instance()->GetDevice();
    IDirect3DVertexDeclaration9* declaration = nullptr;
    // A null device or a missing Declaration takes the same error path as a refused one. Past the
    // check below, the device is therefore known to be there.
    hr = device && !m_VertexElements.empty() ? device->CreateVertexDeclaration(m_VertexElements.data(), &declaration)
                                             : D3DERR_INVALIDCALL;
    if (FAILED(hr)) {
        // The buffer has no owner that would free it during the throw, so it is released by hand
        // first.
        buffer->Release();
        AddMessage(FormatString("Effect %s: Failed to create vertex declaration: %s\n",
                                m_pEffect->GetName().c_str(), DXGetErrorStringA(hr)));
        throw ErrorVertexShaderLoading();
    }
    IDirect3DVertexShader9* shader = nullptr;
    hr = device->CreateVertexShader(static_cast<const DWORD*>(buffer->GetBufferPointer()), &shader);
    buffer->Release();
    if (FAILED(hr)) {
        // The declaration already exists at this point and would leak if the throw came first.
        declaration->Release();
        AddMessage(FormatString("Effect %s: Failed to create vertex shader: %s\n", m_pEffect->GetName().c_str(),
                                DXGetErrorStringA(hr)));
        throw ErrorVertexShaderLoading();
    }
    m_Pass.AddVertexShaderVariant(shader, declaration, m_MatchVariable.empty() ? 0 : m_nMatchEqual,
                                  MatchVariable());
    m_Pass.SetVertexData(m_SemanticsNames);
    // An unnamed shader lives on through the variant's own references, so the creation references
    // are given up here. A named one passes them to the map, and the destructor releases them.
    if (m_ShaderName.empty()) {
        shader->Release();
        declaration->Release();
        return;
    }
    auto it = m_NamedVertexShaders.find(m_ShaderName);
    // A repeated name replaces the entry, whose references must be released first or they would
    // leak. Variants already linked to the older shader keep it.
    if (it != m_NamedVertexShaders.end()) {
        it->second.shader->Release();
        it->second.declaration->Release();
    }
    m_NamedVertexShaders[m_ShaderName] = {shader, m_SemanticsNames, declaration};
}

void EffectParser::BuildPixelShader(const TiXmlElement* code)
{
    const TiXmlNode* child = code->FirstChild();
    if (!child || !child->ToText())
        return;
    const std::string text = child->Value();
    const bool hlsl = strcasecmp(Attribute(code, "Type").c_str(), "hlsl") == 0;
    const std::string source = hlsl ? BuildHlslSamplerDeclarations(text) : text;
    ID3DXBuffer* buffer = BuildShaderCode(code, source, hlsl, "ps_2_0", "Error in pixel shader: \n%s\n");
    if (!buffer)
        return;
    HRESULT hr;
    IDirect3DDevice9* device = CRenderStateManager::Instance()->GetDevice();
    IDirect3DPixelShader9* shader = nullptr;
    // A null device is turned into an ordinary failure, so it is reported and thrown like a
    // refused shader.
    hr = device ? device->CreatePixelShader(static_cast<const DWORD*>(buffer->GetBufferPointer()), &shader)
                : D3DERR_INVALIDCALL;
    // Released before the result is checked, so the failing and the successful path both leave
    // nothing behind.
    buffer->Release();
    if (FAILED(hr)) {
        AddMessage(FormatString("Effect %s: Failed to create pixel shader: %s\n", m_pEffect->GetName().c_str(),
                                DXGetErrorStringA(hr)));
        throw ErrorPixelShaderLoading();
    }
    m_Pass.AddPixelShaderVariant(shader, m_MatchVariable.empty() ? 0 : m_nMatchEqual, MatchVariable());
    // Reference handling matches the vertex side: unnamed gives the creation reference up, named
    // moves it into the map.
    if (m_ShaderName.empty()) {
        shader->Release();
        return;
    }
    auto it = m_NamedPixelShaders.find(m_ShaderName);
    if (it != m_NamedPixelShaders.end())
        it->second->Release();
    m_NamedPixelShaders[m_ShaderName] = shader;
}

std::string EffectParser::FormatShaderError(const std::string& source, const std::string& errors)
{
    std::vector<std::string> sourceLines;
    size_t start = 0;
    // Splits so that line n of the compiler sits at index n - 1. A source that ends in a line
    // break gets one more, empty line.
    while (true) {
        const size_t end = source.find('\n', start);
        sourceLines.push_back(source.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Takes lines with a position in brackets, as in shader(3,7): error, and captures 3 and 7.
    // Message lines of another form are left out of the result.
    static const std::regex kErrorLine(R"(.*\((\d+),(\d+)\):.*)");
    std::string result;
    start = 0;
    while (start <= errors.size()) {
        // Either character ends a line, so a pair of them yields an empty line in between, which
        // the check below skips.
        size_t end = errors.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = errors.size();
        const std::string line = errors.substr(start, end - start);
        start = end + 1;
        std::smatch match;
        if (line.empty() || !std::regex_match(line, match, kErrorLine))
            continue;
        // A number too large for the type comes back as its largest value, and the range check
        // below then rejects it.
        const unsigned long number = std::strtoul(match[1].str().c_str(), nullptr, 10);
        const unsigned long column = std::strtoul(match[2].str().c_str(), nullptr, 10);
        result += line + "\n";
        // A line number outside the source has no line to show.
        if (number == 0 || number > sourceLines.size())
            continue;
        std::string shown = sourceLines[number - 1];
        // Only line feeds were split on, so a carriage return may be left at the end; it would
        // disturb the display of the line.
        while (!shown.empty() && shown.back() == '\r')
            shown.pop_back();
        result += shown + "\n";
        // Column 7 puts the caret after seven spaces. The cap keeps a huge column number from
        // producing an equally huge string.
        result += std::string(std::min<unsigned long>(column, 4096), ' ') + "^\n";
    }
    return result;
}
