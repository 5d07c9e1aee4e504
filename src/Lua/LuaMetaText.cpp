/*
 * Expands text with embedded Lua: each tagged block is replaced by what it printed, and the text
 * around it is kept. Parse splits the source into pieces and blocks and records their order;
 * Update runs the blocks and joins everything in that order. Update works on the result of the
 * last Parse and doesn't parse itself, so a new source or new tags need a Parse first. The print
 * buffer, variable source and block index are shared outside the object, so two updates must not
 * overlap.
 */
#include "Lua/LuaMetaText.h"

#include "Utils/Log.h"

#include <lua.hpp>

CLuaMetaText::CLuaMetaText() : m_OpenTag("<lua>"), m_CloseTag("</lua>") {}

CLuaMetaText::~CLuaMetaText() = default;

void CLuaMetaText::SetSource(const char* text, size_t length)
{
    m_Source = length && text ? std::string(text, length) : std::string();
    m_bUpdated = false;
}

void CLuaMetaText::SetTags(const std::pair<std::string, std::string>& tags)
{
    m_OpenTag = tags.first;
    m_CloseTag = tags.second;
    m_bUpdated = false;
}

// Plain string search: a block is the shortest text between an open tag and
// the next close tag. (A backtracking regular expression recurses per
// character and overflows the stack on blocks of a few kilobytes.)
void CLuaMetaText::Parse()
{
    m_TextPieces.clear();
    m_Blocks.clear();
    m_Sequence.clear();
    size_t position = 0;
    const auto addPiece = [this](std::string piece) {
        if (piece.empty())
            return;
        m_TextPieces.push_back(std::move(piece));
        // Entries hold indices because the vectors may move their elements as they grow.
        // "a<lua>x</lua>b" gives piece 0, block 0, piece 1.
        m_Sequence.push_back({false, int32_t(m_TextPieces.size() - 1)});
    };
    // Empty tags would match at the same position without end, so the whole source then stays
    // plain text.
    while (!m_OpenTag.empty() && !m_CloseTag.empty()) {
        const size_t open = m_Source.find(m_OpenTag, position);
        if (open == std::string::npos)
            break;
        const size_t codeStart = open + m_OpenTag.size();
        const size_t close = m_Source.find(m_CloseTag, codeStart);
        // An open tag without a close tag ends the search, and it stays in the output as text with
        // all that follows.
        if (close == std::string::npos)
            break;
        addPiece(m_Source.substr(position, open - position));
        m_Blocks.push_back({m_Source.substr(codeStart, close - codeStart), std::string()});
        m_Sequence.push_back({true, int32_t(m_Blocks.size() - 1)});
        position = close + m_CloseTag.size();
    }
    addPiece(m_Source.substr(position));
}

std::set<std::string> CLuaMetaText::Update(const LuaVariableMap* variables)
{
    const LuaVariableMap empty;
    // The reset happens once per update, not per block, so a later block can use globals set by an
    // earlier one.
    if (!m_Blocks.empty() && m_pLuaState)
        m_pLuaState->Reset();
    ClearLoadedLuaLibraries();
    SetLuaVariableSource(variables ? variables : &empty);
    GetAccessedLuaVariables().clear();
    for (size_t k = 0; k < m_Blocks.size(); ++k) {
        Block& block = m_Blocks[k];
        GetLuaPrintBuffer().clear();
        SetLuaCurrentBlockIndex(int32_t(k));
        lua_State* L = m_pLuaState ? m_pLuaState->GetState() : nullptr;
        if (!L) {
            LogPrint(&g_MainLog, "Error CLuaMetaText::Update in block:\n");
            g_MainLog.Write((block.code + "\n").c_str());
            LogPrint(&g_MainLog, "Error message: %s\n", "no Lua state");
        } else if (luaL_loadstring(L, block.code.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            const char* message = lua_tostring(L, -1);
            LogPrint(&g_MainLog, "Error CLuaMetaText::Update in block:\n");
            g_MainLog.Write((block.code + "\n").c_str());
            LogPrint(&g_MainLog, "Error message: %s\n", message ? message : "");
        }
        if (L)
            lua_settop(L, 0);
        // Taken after errors too, so a failing block still contributes what it printed before it
        // stopped, and the next blocks run.
        block.output = ToCrLf(GetLuaPrintBuffer());
    }
    // The source may point to the local empty map, so it has to be cleared before this function
    // returns.
    SetLuaVariableSource(nullptr);
    m_Output.clear();
    for (const SequenceEntry& entry : m_Sequence)
        m_Output += entry.isBlock ? m_Blocks[size_t(entry.index)].output : m_TextPieces[size_t(entry.index)];
    m_bUpdated = true;
    return GetAccessedLuaVariables();
}

void CLuaMetaText::ClearOutput()
{
    m_Output.clear();
    m_bUpdated = false;
}

std::string ToCrLf(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks back in the input, not the result: "a\nb" gains a '\r', while "a\r\nb" stays
        // unchanged.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            result += '\r';
        result += text[i];
    }
    return result;
}
