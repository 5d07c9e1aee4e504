// Tuning values: named, dotted, live-editable numbers that the whole engine
// reads, held in a tree of branches (name levels) and leaves (one value or an
// array of values with editing attributes); loaded from the values text,
// saved back with rotating backups, bound to listeners that run at once and on
// every on-screen change, and re-routed onto shared names by regex rules.
// Main thread only; no locking. Pointers from GetValuePtr stay valid for the
// life of the service: nodes are never removed and every value lives in its
// own allocation, so neither adding nodes nor inserting or removing array
// elements moves one (a removed element is retired, not freed).
#pragma once
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CachedText;

class TuningControl {
public:
    class CNode;
    class CBranch;
    class CLeaf;

    struct CLabel {
        std::string name;
        float value = 0.0f;
    };

    enum { TYPE_FLOAT = 0, TYPE_INT = 1, TYPE_BOOL = 2 };

    struct CAttributes {
        int stepExponent = 0;
        int precisionExponent = -5;
        float max = 0.0f;
        bool hasMax = false;
        float min = 0.0f;
        bool hasMin = false;
        std::vector<CLabel> labels;
        int type = TYPE_FLOAT;
        bool isArray = false;
        bool commented = false;

        void Reset() { *this = CAttributes(); }
        // Int steps and precisions are whole; bool has neither.
        void ApplyInvariants();
        // |value - label| below half of 10^precisionExponent.
        bool Matches(float value, float label) const;
    };

    class CValue {
    public:
        CValue(float v, CAttributes* attributes);

        float GetFloat() const { return value; }
        int GetInt() const { return static_cast<int>(value); }
        bool GetBool() const;
        float GetLoadedValue() const { return loadedValue; }
        bool IsChanged() const;
        bool Matches(float x) const;
        bool IsUsed() const { return used; }
        // Hands out the value's address; asking for it marks the value used.
        float* GetPtr()
        {
            used = true;
            return &value;
        }
        bool IsLabelMode() const { return labelMode; }
        std::string FormatFloat() const;
        void AppendEditChar(char c) { editText.push_back(c); }

        float loadedValue = 0.0f;
        float value = 0.0f;
        bool used = false;
        CAttributes* attributes = nullptr;
        bool labelMode = false;
        std::string editText;
    };

    // One row of the on-screen list: a node, the array element (-1 for the
    // own row of an array) and the full name.
    struct CLine {
        CNode* node = nullptr;
        int element = 0;
        std::string name;
    };

    // How the on-screen list looks; read anew every frame from tuning values
    // (ReadDrawSettings). Colours are red, green, blue with alpha 1.
    struct CDrawSettings {
        struct Color {
            float r = 0, g = 0, b = 0;
        };
        Color activeAdd, branchesColor, leavesColor, valuesColor, detailsColor, backgroundColor, filterColor,
            pathColor;
        bool enableBackground = false;
        float backgroundDispl[2] = {0, 0};
        int tabShift = 0;
        float fontScale = 1;
        float pos[2] = {0, 0};
        int showedParametersDispl = 0;
    };

    class CNode {
    public:
        virtual ~CNode() = default;
        virtual bool IsLeaf() const = 0;
        virtual void SetExpanded(bool flag) { expanded = flag; }
        virtual bool IsExpanded() const { return expanded; }
        virtual int CountLines() const = 0;
        virtual CLine GetLine(int line, const std::string& prefix) = 0;
        // Adds the node's rows (from list row `row`) to the text batch.
        virtual void DrawLine(CachedText& text, const CDrawSettings& settings, int row, int indent,
                              const std::string& name, int cursorLine, bool details) = 0;
        virtual void SaveValues(FILE* file, const std::string& name) const = 0;
        virtual void SaveOpenState(FILE* file, const std::string& name) const = 0;
        virtual bool IsCommented() const = 0;
        virtual bool IsVisible() const = 0;
        virtual void Comment() = 0;
        virtual void SetVisible(bool flag) = 0;

        bool expanded = false;
        bool selected = false;
    };

    class CLeaf : public CNode {
    public:
        CLeaf() = default;
        CLeaf(const CLeaf&) = delete;
        CLeaf& operator=(const CLeaf&) = delete;

        bool IsLeaf() const override { return true; }
        int CountLines() const override;
        CLine GetLine(int line, const std::string& prefix) override;
        void DrawLine(CachedText& text, const CDrawSettings& settings, int row, int indent, const std::string& name,
                      int cursorLine, bool details) override;
        void SaveValues(FILE* file, const std::string& name) const override;
        void SaveOpenState(FILE* file, const std::string& name) const override;
        bool IsCommented() const override { return attributes.commented; }
        bool IsVisible() const override { return visible && !attributes.commented; }
        void Comment() override { attributes.commented = true; }
        void SetVisible(bool flag) override { visible = flag; }

        // Copies the attributes (with their invariants) and replaces all values.
        void Update(const CAttributes& attrs, const std::vector<float>& newValues);

        int GetCount() const { return static_cast<int>(values.size()); }
        CValue& GetValue(int i) { return *values[static_cast<size_t>(i)]; }
        const CValue& GetValue(int i) const { return *values[static_cast<size_t>(i)]; }
        std::string GetValueText(int i) const;
        void SetValue(int i, float v);
        void Step(int i, int direction);
        void ChangeStepExponent(int delta);
        void SetLabelMode(int i, bool on);
        bool IsLabelMode(int i) const { return GetValue(i).labelMode; }
        bool ParseEditText(int i);
        void InsertElementAfter(int i);
        void RemoveElement(int i);
        float* GetValuesPtr();
        std::vector<float> GetValues();
        bool HasChanges() const;
        // Formats a number as a value of this leaf's type (int, bool, "%.10f").
        std::string FormatAsType(float v) const;

        bool visible = true;
        CAttributes attributes;
        // Each value in its own allocation: pointers handed out never move.
        std::vector<std::unique_ptr<CValue>> values;
        int selectedElement = 0;

    private:
        // Removed elements, kept so that pointers to them stay valid.
        std::vector<std::unique_ptr<CValue>> m_Retired;
    };

    class CBranch : public CNode {
    public:
        CBranch() = default;
        CBranch(CBranch&& other) noexcept;
        CBranch(const CBranch&) = delete;
        CBranch& operator=(const CBranch&) = delete;

        bool IsLeaf() const override { return false; }
        void SetExpanded(bool flag) override;
        bool IsExpanded() const override;
        int CountLines() const override;
        CLine GetLine(int line, const std::string& prefix) override;
        void DrawLine(CachedText& text, const CDrawSettings& settings, int row, int indent, const std::string& name,
                      int cursorLine, bool details) override;
        void SaveValues(FILE* file, const std::string& name) const override;
        void SaveOpenState(FILE* file, const std::string& name) const override;
        bool IsCommented() const override;
        bool IsVisible() const override;
        void Comment() override;
        void SetVisible(bool flag) override;

        CBranch* FindBranch(std::string_view part);
        CLeaf* FindLeaf(std::string_view part);
        CBranch& AddBranch(const std::string& part);
        CLeaf& AddLeaf(const std::string& part);

        // Set-wide operations over the subtree.
        void ExpandAll(bool flag);
        void ClearSelection();
        bool HasChanges() const;
        void ClearOpenedByFilter();
        bool AnyOpenedByFilter() const;

        // Deques: appending never moves existing children.
        std::deque<std::pair<std::string, CBranch>> branches;
        std::deque<std::pair<std::string, CLeaf>> leaves;
        bool isRoot = false;
        bool openedByFilter = false;

    private:
        struct NameHash {
            using is_transparent = void;
            size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
        };
        using NameIndex = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;
        // Name indexes over the lists above, for look-ups in large branches.
        NameIndex m_BranchIndex;
        NameIndex m_LeafIndex;
    };

    // The name resolver: splits dotted names and finds or creates nodes.
    class CPath {
    public:
        explicit CPath(CBranch& root) : m_Root(root) {}
        // The leaf of that name, created (with missing branches) as a single
        // value 0 when absent.
        CLeaf* GetLeaf(const std::string& name);
        CLeaf* FindLeaf(const std::string& name);
        CBranch* FindBranch(const std::string& name);
        static std::vector<std::string> Split(const std::string& name);
        static CLeaf* FindLeaf(CBranch& root, const std::vector<std::string>& parts);
        static CBranch* FindBranch(CBranch& root, const std::vector<std::string>& parts);
        // Creates missing branches and the leaf (no values yet).
        static CLeaf& MakeLeaf(CBranch& root, const std::vector<std::string>& parts, bool* existed);

    private:
        CBranch& m_Root;
    };

    // The reader's state for one line of values text.
    struct CStructLoader {
        int mode = 2;
        CAttributes attributes;
        std::vector<float> values;
        std::vector<std::string> nameParts;
        std::string labelWord;
        std::vector<std::string> cursorPath;
        bool hasCursor = false;
    };

    // The on-screen filter: dotted words that branch and leaf names must
    // contain (compared in upper case).
    class CVisibleFilter {
    public:
        explicit CVisibleFilter(CBranch& root) : m_Root(root) {}
        // Splits the text into its words, marks what stays visible and opens
        // the branches that hold a match.
        void Apply();
        std::string text;
        std::vector<std::string> parts;

    private:
        void FilterBranch(CBranch& branch, size_t first);
        CBranch& m_Root;
    };

    class CChangeHandler {
    public:
        virtual void OnValueChanged(const std::string& name, float& value) = 0;

    protected:
        ~CChangeHandler() = default;
    };

    using Listener1 = std::function<void(float)>;
    using Listener2 = std::function<void(float, float)>;
    using Listener3 = std::function<void(float, float, float)>;
    using Listener4 = std::function<void(float, float, float, float)>;
    using Listener5 = std::function<void(float, float, float, float, float)>;

    TuningControl();
    virtual ~TuningControl();
    TuningControl(const TuningControl&) = delete;
    TuningControl& operator=(const TuningControl&) = delete;

    // Reading values; every look-up that finds nothing creates the value.
    float* GetValuePtr(const std::string& name, float defaultValue = 0.0f);
    float* operator[](const std::string& name) { return GetValuePtr(name, 0.0f); }
    CValue& GetValueRecord(const std::string& name, float defaultValue = 0.0f);
    std::vector<float> GetValues(const std::string& name);
    bool Exists(const std::string& name);

    // Listening.
    void AddParameterLink(const std::string& name, Listener1 listener);
    void AddParameterLink(const std::string& n1, const std::string& n2, Listener2 listener);
    void AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                          Listener3 listener);
    void AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                          const std::string& n4, Listener4 listener);
    void AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                          const std::string& n4, const std::string& n5, Listener5 listener);
    void AddParameterLink2(const std::string& n1, const std::string& n2, Listener2 l)
    {
        AddParameterLink(n1, n2, std::move(l));
    }
    void AddParameterLink3(const std::string& n1, const std::string& n2, const std::string& n3,
                           Listener3 l)
    {
        AddParameterLink(n1, n2, n3, std::move(l));
    }
    void AddParameterLink4(const std::string& n1, const std::string& n2, const std::string& n3,
                           const std::string& n4, Listener4 l)
    {
        AddParameterLink(n1, n2, n3, n4, std::move(l));
    }
    void AddParameterLink5(const std::string& n1, const std::string& n2, const std::string& n3,
                           const std::string& n4, const std::string& n5, Listener5 l)
    {
        AddParameterLink(n1, n2, n3, n4, n5, std::move(l));
    }
    void Notify(const std::string& name);
    void NotifyAll();
    void SetValue(const std::string& name, float value);
    void SetChangeHandler(CChangeHandler* handler) { m_pChangeHandler = handler; }
    void AddRegexLink(const std::string& pattern, const std::string& format);
    void RemoveLinks(const std::string& pattern);

    // Values text.
    bool ParseLine(const std::string& line, int mode);
    bool LoadFromResource();
    // The built-in loader over text already in memory: split at line feeds,
    // stops at the first line that is no kind of line.
    bool LoadFromText(const char* data, size_t size, int mode);
    bool Load(const char* fileName, int resourceId, int mode);
    bool LoadFile(const char* fileName, int mode);
    // The file's lines as the main storage delivers them.
    bool LoadFromStorage(const char* fileName, int mode);
    bool Save(const char* fileName);
    // The built-in values text: resource type "CONTROLFILE" of this id.
    static constexpr int kControlResourceId = 108;
    // The bytes of the program's "CONTROLFILE" resource of that id.
    static bool ReadControlResource(int id, std::string& text);

    bool HasChanges() const { return m_Root.HasChanges(); }

    // The on-screen list.
    static CDrawSettings ReadDrawSettings(TuningControl& control, const std::string& prefix);
    // The header row: the cursor's name and the filter.
    void Draw(CachedText& text, const CDrawSettings& settings);
    // The header and every row around the cursor.
    void DrawList(CachedText& text, const CDrawSettings& settings);
    // A key-down; the modifiers are read from the keyboard state.
    void OnKeyDown(int key);
    void OnKeyDown(int key, bool ctrl, bool shift);
    void SetFilterText(const std::string& text);
    void AppendFilterChar(char c);
    void EraseFilterChar();
    void ClearFilter();
    const std::string& GetFilterText() const { return m_Filter.text; }
    bool GetDetails() const { return m_bDetails; }

    // Cursor of the on-screen list.
    void SelectLine(int delta);
    void RestoreCursor(const std::vector<std::string>& parts, int element);
    void ExpandAll(bool flag);
    const CLine& GetCursorLine() const { return m_CursorLine; }
    int GetCursorLineNumber() const { return m_nCursorLine; }

    CBranch& GetRoot() { return m_Root; }
    CPath& GetPath() { return m_Path; }

private:
    struct LinkN {
        std::vector<std::string> names;
        std::function<void(const std::vector<float>&)> call;
    };
    using Table1 = std::multimap<std::string, Listener1>;
    using TableN = std::multimap<std::string, std::shared_ptr<LinkN>>;

    void AddLinkN(std::vector<std::string> names, std::function<void(const std::vector<float>&)> call);
    float ReadForListener(const std::string& name);
    void CallLink(const LinkN& link);
    std::string ApplyRules(const std::string& name) const;
    bool FinishLoad(bool ok);
    int LineOfPath(const std::vector<std::string>& parts, int element);
    void NotifyCursor(CLeaf& leaf);
    void RestoreCursorToCurrent();

    CBranch m_Root;
    CStructLoader m_Loader;
    CPath m_Path;
    CVisibleFilter m_Filter;
    CLine m_CursorLine;
    int m_nCursorLine = 0;
    bool m_bDetails = true;
    CChangeHandler* m_pChangeHandler = nullptr;
    Table1 m_Links1;
    TableN m_LinksN[4];  // links of 2, 3, 4 and 5 names
    std::vector<std::pair<std::regex, std::string>> m_Rules;
};
