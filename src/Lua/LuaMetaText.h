// Text with embedded "<lua>" ... "</lua>" blocks. Parse splits the source
// once; each Update runs the blocks in a fresh Lua state and joins the plain
// pieces with what each block printed (its line feeds turned into CR LF).
// Main thread only; evaluations share the process-wide Lua context.
#pragma once
#include "Lua/LuaState.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

class CLuaMetaText {
public:
    struct Block {
        std::string code;
        std::string output;
    };
    struct SequenceEntry {
        bool isBlock;
        int32_t index;
    };

    CLuaMetaText();
    ~CLuaMetaText();
    CLuaMetaText(const CLuaMetaText&) = default;
    CLuaMetaText& operator=(const CLuaMetaText&) = default;

    void SetSource(const char* text, size_t length);
    void SetTags(const std::pair<std::string, std::string>& tags);
    void Parse();
    bool HasBlocks() const { return !m_Blocks.empty(); }
    void SetLuaState(CLuaState* state) { m_pLuaState = state; }
    CLuaState* GetLuaState() const { return m_pLuaState; }
    // Runs the blocks against the variables (null: none); returns the names
    // the blocks read that the map does not hold.
    std::set<std::string> Update(const LuaVariableMap* variables);
    bool IsUpdated() const { return m_bUpdated; }
    const std::string& GetSource() const { return m_Source; }
    const std::string& GetOutput() const { return m_Output; }
    void ClearOutput();
    const std::vector<std::string>& GetTextPieces() const { return m_TextPieces; }
    const std::vector<Block>& GetBlocks() const { return m_Blocks; }
    const std::vector<SequenceEntry>& GetSequence() const { return m_Sequence; }

private:
    bool m_bUpdated = false;
    CLuaState* m_pLuaState = nullptr;
    std::string m_OpenTag;
    std::string m_CloseTag;
    std::string m_Source;
    std::string m_Output;
    std::vector<std::string> m_TextPieces;
    std::vector<Block> m_Blocks;
    std::vector<SequenceEntry> m_Sequence;
};

// Every LF that does not follow a CR becomes CR LF.
std::string ToCrLf(const std::string& text);
