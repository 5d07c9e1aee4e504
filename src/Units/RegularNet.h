// The navigation grid under a walk surface: optional nodes at fixed X/Y
// spacing, each with its own height, linked to up to eight neighbours.
// Answers routes (a breadth-first wave with a weighted back-trace and an
// optional thinning), start and nearest nodes, random picks and named node
// sets, and reads and writes the surface file. The net owns its nodes and
// collections; node positions never change after creation, searches write
// only the wave numbers. Main thread only; one search at a time per net.
#pragma once
#include <d3dx9math.h>

#include <climits>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CDebugInfo;
class GeomObject;
class RegularNet;

// Three words that identify the walk object's geometry in a surface file.
struct MeshHash {
    uint32_t words[3] = {0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu};
    bool operator==(const MeshHash& o) const
    {
        return words[0] == o.words[0] && words[1] == o.words[1] && words[2] == o.words[2];
    }
};

class NodeCollection;

class RegularNet {
public:
    struct Node;
    struct Link {
        float weight;
        Node* target;
    };
    struct Node {
        D3DXVECTOR3 position;
        int32_t wave = 0;  // INT_MAX unreached, -1 the start, k reached in wave k
        std::vector<Link> links;
    };
    using NodeList = std::list<Node*>;

    // The largest last row or column a surface file may give (16 M grid points).
    static constexpr int32_t kMaxSurfaceLast = 4096;
    static constexpr size_t kSurfaceHeaderSize = 52;
    static constexpr size_t kSurfaceRecordSize = 20;

    RegularNet() = default;
    ~RegularNet() { Clear(); }
    RegularNet(const RegularNet&) = delete;
    RegularNet& operator=(const RegularNet&) = delete;

    // Building.
    void Resize(float originX, float originY, float width, float height, int cols, int rows);
    void AddNode(int row, int column, float z);
    // Before LinkNodes only: links into a removed node are not taken back.
    void RemoveNode(int row, int column);
    Node* GetNode(int row, int column) const;
    // A distance in cells as a row or column index, truncated toward zero;
    // not-a-number and values far outside any grid give an index outside it
    // (positions come from scripts).
    static int CellIndex(float cells);
    void LinkNodes();
    void BuildNodeList();
    void Clear();

    // Queries.
    bool Search(Node* start, Node* goal, NodeList& path, bool smooth);
    bool SearchFromPosition(const D3DXVECTOR3& position, Node* goal, NodeList& path, bool smooth);
    Node* GetStartNode(const D3DXVECTOR3& position, const Node* goal) const;
    Node* GetNearestNode(const D3DXVECTOR3& position);
    Node* GetRandomNode();
    Node* GetRandomNodeInRing(const D3DXVECTOR3& centre, float inner, float outer) const;
    bool IsCellComplete(const D3DXVECTOR3& point) const;
    bool AllNodeReachable();
    void DebugRender(CDebugInfo* debug) const;

    float GetMinX() const { return m_fOriginX; }
    float GetMinY() const { return m_fOriginY; }
    float GetMaxX() const { return m_fOriginX + m_fWidth; }
    float GetMaxY() const { return m_fOriginY + m_fHeight; }
    float GetWidth() const { return m_fWidth; }
    float GetHeight() const { return m_fHeight; }
    float GetCellWidth() const { return m_fCellWidth; }
    float GetCellHeight() const { return m_fCellHeight; }
    int32_t GetLastRow() const { return m_nLastRow; }
    int32_t GetLastColumn() const { return m_nLastColumn; }
    float GetLowestHeight() const { return m_fLowestHeight; }
    float GetHighestHeight() const { return m_fHighestHeight; }
    const std::vector<Node*>& GetNodeList() const { return m_NodeList; }
    bool HasRows() const { return !m_Rows.empty(); }

    // Node collections.
    NodeCollection* GetNodeCollection(const std::string& name) const;
    NodeCollection* CreateNodeCollection(const std::string& name);
    void AddNodeToCollection(const std::string& name, Node* node);
    void AddNodesToCollectionInRadius(const std::string& name, const D3DXVECTOR3& centre, float radius);
    void AddNodesToCollectionInBox(const std::string& name, GeomObject* box);
    Node* GetRandomCollectionNode(const std::string& name) const;
    void ClearNodeCollections();
    size_t GetNodeCollectionCount() const { return m_Collections.size(); }

    // The surface file: a 52-byte little-endian header, then one 20-byte
    // record per node. Load reads through the main storage; an expected last
    // column or row of 0 accepts any.
    bool Load(const char* fileName, const MeshHash& hash, int expectedLastColumn, int expectedLastRow);
    // Reads a whole surface file already in memory (what Load does after the read).
    bool LoadFromMemory(const uint8_t* data, size_t size, const MeshHash& hash, int expectedLastColumn,
                        int expectedLastRow);
    bool Save(const char* fileName, const MeshHash& hash) const;

private:
    // The cell of a point, truncated toward zero.
    void CellOf(const D3DXVECTOR3& p, int* row, int* column) const;
    NodeCollection* FindOrCreateCollection(const std::string& name);
    void Thin(NodeList& path) const;

    std::vector<std::vector<std::unique_ptr<Node>>> m_Rows;
    bool m_bNodeListBuilt = false;
    std::vector<Node*> m_NodeList;
    float m_fWidth = 0;
    float m_fHeight = 0;
    float m_fCellHeight = 0;
    float m_fCellWidth = 0;
    float m_fOriginX = 0;
    float m_fOriginY = 0;
    int32_t m_nLastRow = 0;
    int32_t m_nLastColumn = 0;
    float m_fLowestHeight = 3.402823466e+38f;
    float m_fHighestHeight = -3.402823466e+38f;
    std::vector<Node*> m_CurrentFront;
    std::vector<Node*> m_NextFront;
    bool m_bFound = false;
    std::vector<std::unique_ptr<NodeCollection>> m_Collections;
};

// A named set of nodes of one net; a node may appear more than once.
class NodeCollection {
public:
    NodeCollection(RegularNet* owner, const std::string& name) : m_pOwner(owner), m_Name(name) {}
    void AddNode(RegularNet::Node* node) { m_Nodes.push_back(node); }
    void AddNodesInRadius(const D3DXVECTOR3& centre, float radius);
    void AddNodes(GeomObject* box);
    RegularNet::Node* GetRandomNode() const;
    const std::string& GetName() const { return m_Name; }
    const std::vector<RegularNet::Node*>& GetNodes() const { return m_Nodes; }

private:
    RegularNet* m_pOwner;
    std::string m_Name;
    std::vector<RegularNet::Node*> m_Nodes;
};
