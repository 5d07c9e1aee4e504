// Effects: plain and meta effects, technique validation.
#include "Engine/Effect.h"

#include "Effects/EffectParser.h"
#include "Graphics/RenderStateManager.h"
#include "Utils/Log.h"

#include <tinyxml.h>

#include <algorithm>
#include <regex>

// Turns effect text into techniques, directly or by way of generated meta text. SetSourceText
// accepts only text in which the meta text finds blocks; it takes the name and conditions from the
// raw source, while the techniques wait for BuildFromMetaText to parse the generated output.
// MakeMetaEffectWithoutStaticVariables runs that second stage, updating the text first and
// building after. FindValidTechnique then returns the first technique whose passes the device
// accepts.
bool Effect::SetSourceText(const char* text, size_t length)
{
    m_MetaText.SetSource(text, length);
    m_MetaText.Parse();
    if (!m_MetaText.HasBlocks())
        return false;
    m_Name.clear();
    m_Techniques.clear();
    m_Conditions.clear();
    m_bMeta = true;
    ExtractMetaBlock("Name");
    ExtractMetaBlock("Condition");
    return true;
}

void Effect::ExtractMetaBlock(const std::string& blockName)
{
    // The dot does not match a line break, so a block must open and close on one line; the lazy
    // group stops at the first closing tag.
    const std::regex expression("(<" + blockName + ">)(.*?)(</" + blockName + ">)");
    const std::string& source = m_MetaText.GetSource();
    std::smatch match;
    if (!std::regex_search(source, match, expression))
        return;
    TiXmlDocument document;
    document.Parse(match.str(0).c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    const TiXmlElement* element = document.FirstChildElement();
    if (blockName == "Name") {
        m_Name = GetElementText(element);
    } else if (blockName == "Condition") {
        if (element) {
            EffectParser parser;
            parser.SetEffect(this);
            parser.ParseCondition(element);
        }
    } else {
        LogPrint(&g_MainLog, "Error: unknown block name '%s' in meta effect \n", blockName.c_str());
    }
    const auto rest = match.suffix();
    std::smatch second;
    if (blockName == "Condition" && std::regex_search(rest.first, rest.second, second, expression))
        LogPrint(&g_MainLog, "Error: second %s block in meta effect \n", blockName.c_str());
}

void Effect::BuildFromMetaText()
{
    // The conditions came from the raw source and the parse appends them again; if kept, two would
    // become four and MatchesMaps would fail on the count.
    m_Conditions.clear();
    m_Techniques.clear();
    EffectParser parser;
    const std::string& output = m_MetaText.GetOutput();
    parser.Parse(output.data(), output.size(), this);
    if (!parser.GetMessages().empty()) {
        LogPrint(&g_MainLog, "Messages on load meta effect %s:\n", m_Name.c_str());
        for (const std::string& message : parser.GetMessages())
            LogPrint(&g_MainLog, "%s\n", message.c_str());
    }
    // Set whether or not the parser left messages.
    m_bBuilt = true;
}

void MakeMetaEffectWithoutStaticVariables(Effect* effect, const LuaVariableMap* variables)
{
    if (!effect || !effect->IsMeta())
        return;
    CLuaMetaText& text = effect->GetMetaText();
    if (!text.IsUpdated()) {
        // Techniques built from the old output are stale, so the build below has to run again
        // after the update.
        effect->ClearBuilt();
        const LuaVariableMap empty;
        if (!text.Update(variables ? variables : &empty).empty())
            LogPrint(&g_MainLog, "Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
    }
    if (!effect->IsBuilt())
        effect->BuildFromMetaText();
}

Technique& Effect::FindValidTechnique()
{
    CRenderStateManager* cache = CRenderStateManager::Instance();
    IDirect3DDevice9* device = cache->GetDevice();
    for (Technique& technique : m_Techniques) {
        if (technique.GetPassCount() == 0)
            return technique;
        // With no device, a technique that has passes never counts as valid.
        bool valid = device != nullptr;
        for (int i = 0; valid && i < technique.GetPassCount(); ++i) {
            // Pushed and popped around each trial pass, on failure too, so that probing leaves the
            // cached states as they were.
            cache->PushStates();
            technique.ApplyPass(i);
            DWORD passes = 0;
            valid = SUCCEEDED(device->ValidateDevice(&passes));
            cache->PopStates();
        }
        if (valid)
            return technique;
    }
    LogPrint(&g_MainLog, "Error: Can't find valid technique in effect %s\n", m_Name.c_str());
    static Technique* empty = new Technique();  // process-wide, lives to the end
    return *empty;
}

void Effect::AddTechnique(const Technique& technique)
{
    m_Techniques.push_back(technique);
    // The stored copy takes the name held now, so the name has to be set before techniques are
    // added.
    m_Techniques.back().SetEffectName(m_Name);
}

void Effect::AddConditionTexture(const std::string& name, const char* type)
{
    m_Conditions.push_back({name, type ? type : ""});
}

bool Effect::MatchesMaps(const std::vector<std::string>& maps) const
{
    // Order is free but the counts must agree: maps b, a fit conditions a, b, while a alone does
    // not.
    if (maps.size() != m_Conditions.size())
        return false;
    for (const ConditionTexture& condition : m_Conditions)
        if (std::find(maps.begin(), maps.end(), condition.textureName) == maps.end())
            return false;
    return true;
}

void Effect::GetConditionTextureNames(std::vector<std::string>& names) const
{
    for (const ConditionTexture& condition : m_Conditions)
        names.push_back(condition.textureName);
}

bool Effect::LoadXmlFile(const char* path)
{
    TiXmlDocument document;
    if (!document.LoadFile(path, TIXML_DEFAULT_ENCODING))
        return false;
    EffectParser parser;
    return parser.ParseRoot(document, this);
}
