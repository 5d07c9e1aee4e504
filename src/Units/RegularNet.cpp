// The navigation grid: building, linking, the wave search and the picks.
#include "Units/RegularNet.h"

#include "Graphics/DebugInfo.h"
#include "Utils/Log.h"

#include <crt.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace {

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// Exact comparison without tolerance. GetStartNode uses it to catch identical positions before it
// divides by vector lengths.
bool SamePosition(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

const char* const kNotImplemented = "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n";

}  // namespace

// Clears the net first, so node and collection pointers taken earlier are dead afterwards. Nodes
// sit on the cell corners, hence the division by one less than the count: 5 columns over a width
// of 8 give cells 2 wide and a last column of 4.
void RegularNet::Resize(float originX, float originY, float width, float height, int cols, int rows)
{
    Clear();
    m_fOriginX = originX;
    m_fOriginY = originY;
    m_fWidth = width;
    m_fHeight = height;
    m_nLastRow = rows - 1;
    m_nLastColumn = cols - 1;
    m_fCellHeight = height / static_cast<float>(rows - 1);
    m_fCellWidth = width / static_cast<float>(cols - 1);
    // With a single row or column there is no cell, so m_Rows stays empty; AddNode then ignores
    // every call and GetNode returns null.
    if (cols - 1 > 0 && rows - 1 > 0) {
        m_Rows.resize(static_cast<size_t>(rows));
        for (auto& row : m_Rows)
            row.resize(static_cast<size_t>(cols));
    }
}

// The first node at a grid point wins: a second one there, or an index outside the grid, is
// dropped silently. Surface files rely on this, since their row and column values are passed in
// unchecked.
void RegularNet::AddNode(int row, int column, float z)
{
    if (row < 0 || column < 0 || static_cast<size_t>(row) >= m_Rows.size() ||
        static_cast<size_t>(column) >= m_Rows[row].size() || m_Rows[row][column])
        return;
    auto node = std::make_unique<Node>();
    node->position = D3DXVECTOR3(static_cast<float>(column) * m_fCellWidth + m_fOriginX,
                                 static_cast<float>(row) * m_fCellHeight + m_fOriginY, z);
    // Eight is the most links LinkNodes gives a node in one run.
    node->links.reserve(8);
    m_fLowestHeight = std::min(m_fLowestHeight, z);
    m_fHighestHeight = std::max(m_fHighestHeight, z);
    m_Rows[row][column] = std::move(node);
}

void RegularNet::RemoveNode(int row, int column)
{
    // The height extremes keep counting the removed node. The node list and the collections hold
    // raw pointers, so a node must go before it is entered in either.
    if (GetNode(row, column))
        m_Rows[row][column].reset();
}

RegularNet::Node* RegularNet::GetNode(int row, int column) const
{
    if (row < 0 || column < 0 || static_cast<size_t>(row) >= m_Rows.size() ||
        static_cast<size_t>(column) >= m_Rows[row].size())
        return nullptr;
    return m_Rows[row][column].get();
}

// Run once, after the last AddNode, as links are appended and a second run would double them. The
// weights need a pass of their own because they depend on the target's final link count: an
// interior target with 8 links weighs 1, one on a straight edge with 5 weighs 4, a grid corner
// with 3 weighs 6.
void RegularNet::LinkNodes()
{
    const int rows = static_cast<int>(m_Rows.size());
    for (int i = 0; i < rows; ++i) {
        const int cols = static_cast<int>(m_Rows[i].size());
        for (int j = 0; j < cols; ++j) {
            Node* node = m_Rows[i][j].get();
            if (!node)
                continue;
            Node* up = GetNode(i - 1, j);
            Node* right = GetNode(i, j + 1);
            Node* down = GetNode(i + 1, j);
            Node* left = GetNode(i, j - 1);
            // A diagonal counts only if both nodes beside it exist, so a route cannot cut across
            // the corner of a hole. Both ends of a diagonal test the same two nodes, which keeps
            // the links symmetric.
            Node* candidates[8] = {up,
                                   right,
                                   down,
                                   left,
                                   up && left ? GetNode(i - 1, j - 1) : nullptr,
                                   up && right ? GetNode(i - 1, j + 1) : nullptr,
                                   down && left ? GetNode(i + 1, j - 1) : nullptr,
                                   down && right ? GetNode(i + 1, j + 1) : nullptr};
            for (Node* target : candidates)
                if (target)
                    node->links.push_back({Distance(node->position, target->position), target});
        }
    }
    // A link weighs by how open its target is: interior nodes 1, edges and
    // holes more, so that equally short routes keep away from them.
    for (auto& row : m_Rows)
        for (auto& node : row)
            if (node)
                for (Link& link : node->links)
                    link.weight = 9.0f - static_cast<float>(link.target->links.size());
}

void RegularNet::BuildNodeList()
{
    // Built once, row by row. Nodes added later stay out of the list until Clear resets the flag.
    if (m_bNodeListBuilt)
        return;
    for (auto& row : m_Rows)
        for (auto& node : row)
            if (node)
                m_NodeList.push_back(node.get());
    m_bNodeListBuilt = true;
}

// Everything that holds raw node pointers is emptied along with the rows that own the nodes. The
// height extremes are reset the wrong way round so that the first AddNode sets both.
void RegularNet::Clear()
{
    m_Collections.clear();
    m_CurrentFront.clear();
    m_NextFront.clear();
    m_NodeList.clear();
    m_bNodeListBuilt = false;
    m_Rows.clear();
    m_fLowestHeight = FLT_MAX;
    m_fHighestHeight = -FLT_MAX;
}

int RegularNet::CellIndex(float cells)
{
    constexpr float kFar = 1 << 24;
    // Clamping lets not-a-number through, and converting that to int is undefined, so it is caught
    // first. The limit of 2^24 also leaves callers room to add or subtract rings without int
    // overflow.
    if (std::isnan(cells))
        return static_cast<int>(-kFar);  // neither it nor its neighbours lie in a grid
    return static_cast<int>(std::clamp(cells, -kFar, kFar));
}

void RegularNet::CellOf(const D3DXVECTOR3& p, int* row, int* column) const
{
    // Truncation toward zero: a point less than one cell before the origin
    // still falls in row or column 0.
    *row = CellIndex((p.y - m_fOriginY) / m_fCellHeight);
    *column = CellIndex((p.x - m_fOriginX) / m_fCellWidth);
}

// Spreads from start one link at a time and numbers each node with the wave that first reaches it,
// then walks back from goal through falling numbers. The route is appended to path, which stays
// untouched on failure. Equal start and goal count as failure; SearchFromPosition handles that
// case itself.
bool RegularNet::Search(Node* start, Node* goal, NodeList& path, bool smooth)
{
    if (!start || !goal || start == goal)
        return false;
    m_bFound = false;
    for (auto& row : m_Rows)
        for (auto& node : row)
            if (node)
                node->wave = INT_MAX;
    m_CurrentFront.clear();
    m_NextFront.clear();
    m_CurrentFront.push_back(start);
    // Any value but INT_MAX keeps the wave from entering the start again. No node gets wave 0, so
    // the back-trace recognises the start by its pointer and not by its number.
    start->wave = -1;

    for (int k = 1; !m_CurrentFront.empty() && !m_bFound; ++k) {
        for (size_t f = 0; f < m_CurrentFront.size() && !m_bFound; ++f) {
            for (const Link& link : m_CurrentFront[f]->links) {
                // The first visit is by the fewest links, so later ones must not overwrite the
                // number.
                if (link.target->wave != INT_MAX)
                    continue;
                link.target->wave = k;
                m_NextFront.push_back(link.target);
                if (link.target == goal) {
                    m_bFound = true;
                    break;
                }
            }
        }
        // Swapping keeps the storage of both vectors for the next wave.
        std::swap(m_CurrentFront, m_NextFront);
        m_NextFront.clear();
    }
    m_CurrentFront.clear();
    m_NextFront.clear();
    if (!m_bFound)
        return false;

    // Back-trace into a list of our own: a net whose links are not
    // symmetric may leave a node without predecessor, and then the caller's
    // list must stay as it was.
    NodeList trace;
    Node* current = goal;
    for (int32_t steps = 0; current != start; ++steps) {
        // Each step lowers the wave by one, so a goal in wave 3 is traced in three steps and the
        // bound never cuts off a complete route.
        if (steps >= goal->wave)
            return false;
        trace.push_back(current);
        Node* chosen = nullptr;
        float chosenWeight = 0;
        for (const Link& link : current->links) {
            if (link.target == start) {
                chosen = start;
                break;
            }
            // Among predecessors one wave lower, the most open wins: weight 1 beats weight 4. On a
            // tie the earlier link stays, in the order LinkNodes added them. The choice is made
            // step by step, not over the route's total weight.
            if (link.target->wave == current->wave - 1 && (!chosen || link.weight < chosenWeight)) {
                chosen = link.target;
                chosenWeight = link.weight;
            }
        }
        if (!chosen)
            return false;
        current = chosen;
    }
    trace.push_back(start);
    trace.reverse();
    if (smooth)
        Thin(trace);
    // Moves the list elements behind whatever the caller's list already holds.
    path.splice(path.end(), trace);
    return true;
}

// Drops a node when its successor is still near the last node kept. With cells of 1 by 1 the
// threshold is 3: on a flat straight route 0, 1, 2, 3, 4 node 1 goes (0 to 2 is 2), node 2 stays
// (0 to 3 is not below 3), node 3 goes. The first and last nodes always stay.
void RegularNet::Thin(NodeList& path) const
{
    if (path.size() < 3)
        return;
    const float threshold = 1.5f * (m_fCellWidth + m_fCellHeight);
    auto anchor = path.begin();
    auto middle = std::next(anchor);
    while (std::next(middle) != path.end()) {
        auto after = std::next(middle);
        if (Distance((*anchor)->position, (*after)->position) < threshold) {
            path.erase(middle);
            // Erasing from a list leaves the other iterators valid, so anchor and after can still
            // be used.
            middle = after;
        } else {
            anchor = middle;
            middle = after;
        }
    }
}

bool RegularNet::SearchFromPosition(const D3DXVECTOR3& position, Node* goal, NodeList& path, bool smooth)
{
    // Null means that the position is exactly the goal's, or that no node was found; path is then
    // left alone.
    Node* start = GetStartNode(position, goal);
    if (!start)
        return false;
    if (start == goal) {
        path.push_back(start);
        return true;
    }
    return Search(start, goal, path, smooth);
}

// Picks the corner of the surrounding cell that lies most nearly in the goal's direction, so that
// a unit does not begin by stepping backwards. An exact hit on a corner returns that corner at
// once.
RegularNet::Node* RegularNet::GetStartNode(const D3DXVECTOR3& position, const Node* goal) const
{
    int row, column;
    CellOf(position, &row, &column);
    if (goal && SamePosition(goal->position, position))
        return nullptr;
    const Node* corners[4] = {GetNode(row, column), GetNode(row, column + 1), GetNode(row + 1, column + 1),
                              GetNode(row + 1, column)};
    float best = 0;
    const Node* chosen = nullptr;
    for (const Node* corner : corners) {
        if (!corner)
            continue;
        if (SamePosition(corner->position, position))
            return const_cast<Node*>(corner);
        // Without a goal there is no direction to compare, so only an exact hit counts before the
        // nearest node is taken.
        if (!goal)
            continue;
        const D3DXVECTOR3 toCorner = corner->position - position;
        const D3DXVECTOR3 toGoal = goal->position - position;
        // Identical positions were ruled out above, as they would give 0/0 here. From (0.5, 0.5)
        // in a unit cell towards (5, 0.5), all at one height, both right-hand corners score about
        // 0.71 and the upper one, tested later, is taken.
        const float cosine = D3DXVec3Dot(&toCorner, &toGoal) / (D3DXVec3Length(&toCorner) * D3DXVec3Length(&toGoal));
        // Ties go to the later corner; a corner behind the position never wins.
        if (cosine >= best) {
            best = cosine;
            chosen = corner;
        }
    }
    if (chosen)
        return const_cast<Node*>(chosen);
    // Reached without a goal, or when no corner exists or lies ahead. The cast is only needed
    // because GetNearestNode is not declared const; it changes nothing in the net.
    return const_cast<RegularNet*>(this)->GetNearestNode(position);
}

// Inside the grid, nearness is counted in square rings of grid steps round the cell's lowest
// corner, so the result need not be the closest by true distance. The scan for far positions reads
// m_NodeList, so BuildNodeList must have run; with an empty list a position outside gets null.
RegularNet::Node* RegularNet::GetNearestNode(const D3DXVECTOR3& position)
{
    int row, column;
    CellOf(position, &row, &column);
    if (row < 0 || row >= m_nLastRow || column < 0 || column >= m_nLastColumn) {
        const int64_t outRows = row < 0 ? -static_cast<int64_t>(row) : static_cast<int64_t>(row) - m_nLastRow;
        const int64_t outCols =
            column < 0 ? -static_cast<int64_t>(column) : static_cast<int64_t>(column) - m_nLastColumn;
        // 64 bits because the square can reach about 2^48 for clamped indices. A position 30
        // columns outside is scanned directly if the net has 900 nodes or fewer.
        const int64_t m = std::max(outRows, outCols);
        // Far outside the rings would take longer than one pass over the nodes.
        if (m * m >= static_cast<int64_t>(m_NodeList.size())) {
            Node* nearest = nullptr;
            float nearestDistance = 0;
            for (Node* node : m_NodeList) {
                const float d = Distance(node->position, position);
                if (!nearest || d < nearestDistance) {
                    nearest = node;
                    nearestDistance = d;
                }
            }
            return nearest;
        }
    }
    if (Node* node = GetNode(row, column))
        return node;
    const int rings = std::max(m_nLastRow, m_nLastColumn) + 1;
    for (int r = 1; r <= rings; ++r) {
        const int top = row - r, bottom = row + r, left = column - r, right = column + r;
        // Top and bottom sides including their corners; the loop below adds the left and right
        // sides without them.
        for (int j = left; j <= right; ++j) {
            if (Node* node = GetNode(top, j))
                return node;
            if (Node* node = GetNode(bottom, j))
                return node;
        }
        for (int i = top + 1; i < bottom; ++i) {
            if (Node* node = GetNode(i, left))
                return node;
            if (Node* node = GetNode(i, right))
                return node;
        }
    }
    return nullptr;
}

RegularNet::Node* RegularNet::GetRandomNode()
{
    BuildNodeList();
    if (m_NodeList.empty())
        return nullptr;
    return m_NodeList[static_cast<size_t>(rand()) % m_NodeList.size()];
}

RegularNet::Node* RegularNet::GetRandomNodeInRing(const D3DXVECTOR3& centre, float inner, float outer) const
{
    int row, column;
    CellOf(centre, &row, &column);
    // A bounding box that the distance test below narrows. With row 10, outer 5 and cells 2 high,
    // 7.5 and 12.5 truncate to rows 7 to 12, and row 7, at a distance of 6, is then rejected. The
    // upper bounds leave out the last row and column.
    const int firstRow = std::max(0, CellIndex(static_cast<float>(row) - outer / m_fCellHeight));
    const int lastRow = std::min(CellIndex(static_cast<float>(row) + outer / m_fCellHeight), m_nLastRow - 1);
    const int firstCol = std::max(0, CellIndex(static_cast<float>(column) - outer / m_fCellWidth));
    const int lastCol = std::min(CellIndex(static_cast<float>(column) + outer / m_fCellWidth), m_nLastColumn - 1);
    std::vector<Node*> candidates;
    for (int j = firstCol; j <= lastCol; ++j) {
        for (int i = firstRow; i <= lastRow; ++i) {
            Node* node = GetNode(i, j);
            if (!node)
                continue;
            // Measured flat, from the grid point of the centre's cell and not from the centre
            // itself; heights play no part.
            const float dr = static_cast<float>(i - row) * m_fCellHeight;
            const float dc = static_cast<float>(j - column) * m_fCellWidth;
            const float d = std::sqrt(dr * dr + dc * dc);
            if (d >= inner && d <= outer)
                candidates.push_back(node);
        }
    }
    if (candidates.empty())
        return nullptr;
    return candidates[static_cast<size_t>(rand()) % candidates.size()];
}

// On the last row or column the next index lies outside the grid, so such a point yields false.
bool RegularNet::IsCellComplete(const D3DXVECTOR3& point) const
{
    int row, column;
    CellOf(point, &row, &column);
    return GetNode(row, column) && GetNode(row, column + 1) && GetNode(row + 1, column + 1) &&
           GetNode(row + 1, column);
}

// Searching from the first node is enough, since LinkNodes links both ways. Each search resets the
// wave of the whole grid, so the time grows with the square of the node count. BuildNodeList must
// have run.
bool RegularNet::AllNodeReachable()
{
    if (m_NodeList.empty()) {
        LogPrint(&g_MainLog, "Error at RegularNet::AllNodeReachable nodes list is empty.\n");
        return false;
    }
    for (size_t i = 1; i < m_NodeList.size(); ++i) {
        NodeList path;
        if (!Search(m_NodeList[0], m_NodeList[i], path, false)) {
            LogPrint(&g_MainLog, "Warning not all nodes are reachable.\n");
            return false;
        }
    }
    return true;
}

void RegularNet::DebugRender(CDebugInfo* debug) const
{
    const D3DXVECTOR4 white(1, 1, 1, 1);
    for (auto& row : m_Rows)
        for (auto& node : row)
            if (node)
                for (const Link& link : node->links)
                    debug->AddLine(node->position, link.target->position, white);
}

NodeCollection* RegularNet::GetNodeCollection(const std::string& name) const
{
    for (auto& collection : m_Collections)
        if (collection->GetName() == name)
            return collection.get();
    return nullptr;
}

// Does not look for an existing name; a second collection of the same name would stay hidden
// behind the first in GetNodeCollection. The returned pointer survives later additions, as the
// vector holds only owning pointers.
NodeCollection* RegularNet::CreateNodeCollection(const std::string& name)
{
    m_Collections.push_back(std::make_unique<NodeCollection>(this, name));
    return m_Collections.back().get();
}

// Adding to an unknown name therefore creates the collection, even if no node ends up in it.
NodeCollection* RegularNet::FindOrCreateCollection(const std::string& name)
{
    NodeCollection* collection = GetNodeCollection(name);
    return collection ? collection : CreateNodeCollection(name);
}

void RegularNet::AddNodeToCollection(const std::string& name, Node* node)
{
    FindOrCreateCollection(name)->AddNode(node);
}

void RegularNet::AddNodesToCollectionInRadius(const std::string& name, const D3DXVECTOR3& centre, float radius)
{
    FindOrCreateCollection(name)->AddNodesInRadius(centre, radius);
}

void RegularNet::AddNodesToCollectionInBox(const std::string& name, GeomObject* box)
{
    FindOrCreateCollection(name)->AddNodes(box);
}

// Null stands for an unknown name as well as for an empty collection.
RegularNet::Node* RegularNet::GetRandomCollectionNode(const std::string& name) const
{
    NodeCollection* collection = GetNodeCollection(name);
    return collection ? collection->GetRandomNode() : nullptr;
}

void RegularNet::ClearNodeCollections()
{
    // Destroys the collections, so pointers to them end here; the nodes belong to the net and
    // remain.
    m_Collections.clear();
}

// Walks the owner's node list, so it adds nothing before BuildNodeList. Height counts in the
// distance, and a node exactly on the radius is included. Nodes already present are added again.
void NodeCollection::AddNodesInRadius(const D3DXVECTOR3& centre, float radius)
{
    for (RegularNet::Node* node : m_pOwner->GetNodeList())
        if (Distance(node->position, centre) <= radius)
            m_Nodes.push_back(node);
}

void NodeCollection::AddNodes(GeomObject*)
{
    LogPrint(&g_MainLog, "%s", kNotImplemented);
}

RegularNet::Node* NodeCollection::GetRandomNode() const
{
    if (m_Nodes.empty())
        return nullptr;
    // A node entered twice is twice as likely to be drawn.
    return m_Nodes[static_cast<size_t>(rand()) % m_Nodes.size()];
}
