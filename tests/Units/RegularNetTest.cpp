// The navigation grid: linking weights, the wave search against a
// brute-force reference, thinning, start/nearest/ring picks and collections.
#include "Units/RegularNet.h"

#include <gtest/gtest.h>

#include "Graphics/DebugInfo.h"
#include "UnitsTestSupport.h"

#include <crt.h>

#include <climits>
#include <deque>
#include <limits>
#include <map>

using units_test::MakeNet;

namespace {

// Rows are strings (row 0 first): '.' a node at height 0, '#' none.
std::vector<std::pair<int, int>> PathCells(const RegularNet& net, const RegularNet::NodeList& path)
{
    // Each cell is (row, column), so y comes first. The indexes are worked back from the position:
    // with origin (10, 20) and cells of 1 x 1, a node at (12, 21) gives {1, 2}. lround absorbs
    // float error that a plain cast would cut to the cell below. The cell sizes must not be zero.
    std::vector<std::pair<int, int>> cells;
    for (const RegularNet::Node* n : path)
        cells.push_back({static_cast<int>(std::lround((n->position.y - net.GetMinY()) / net.GetCellHeight())),
                         static_cast<int>(std::lround((n->position.x - net.GetMinX()) / net.GetCellWidth()))});
    return cells;
}

TEST(RegularNetLinks, WeightsOfAFullThreeByThreeGrid)
{
    RegularNet net;
    MakeNet(net, {"...", "...", "..."});
    struct Case {
        int fromRow, fromCol, toRow, toCol;
        float weight;
    };
    // The weight depends on the node a link leads into, not on its source: in this table it is 9
    // minus the target's own link count. A corner has 3 links and costs 6, an edge-middle has 5
    // and costs 4, the centre has 8 and costs 1. The two directions of one pair can therefore
    // differ: centre to corner is 6, corner to centre is 1.
    const Case cases[] = {
        {1, 1, 0, 0, 6}, {1, 1, 0, 1, 4}, {1, 1, 2, 2, 6}, {1, 1, 1, 0, 4},  // centre into corners / edges
        {0, 0, 1, 1, 1}, {0, 1, 1, 1, 1}, {2, 1, 1, 1, 1},                    // everything into the centre
        {0, 0, 0, 1, 4}, {0, 0, 1, 0, 4},                                     // corner into edge-middle
        {0, 1, 0, 0, 6}, {1, 2, 2, 2, 6},                                     // edge-middle into corners
    };
    // These counts are what the weights in the table rest on, so a wrong count here explains wrong
    // weights below.
    EXPECT_EQ(net.GetNode(1, 1)->links.size(), 8u);
    EXPECT_EQ(net.GetNode(0, 0)->links.size(), 3u);
    EXPECT_EQ(net.GetNode(0, 1)->links.size(), 5u);
    for (const Case& c : cases) {
        const RegularNet::Node* from = net.GetNode(c.fromRow, c.fromCol);
        const RegularNet::Node* to = net.GetNode(c.toRow, c.toCol);
        // Without this flag a link that is absent altogether would skip the weight check and the
        // case would pass.
        bool found = false;
        for (const RegularNet::Link& link : from->links)
            if (link.target == to) {
                found = true;
                EXPECT_EQ(link.weight, c.weight) << c.fromRow << c.fromCol << "->" << c.toRow << c.toCol;
            }
        EXPECT_TRUE(found) << c.fromRow << c.fromCol << "->" << c.toRow << c.toCol;
    }
    // Orthogonal neighbours first (up, right, down, left), then diagonals.
    const RegularNet::Node* centre = net.GetNode(1, 1);
    // The order is part of the contract: when predecessors weigh the same, the back-trace of the
    // search takes the first link, so reordering the links would change paths.
    const RegularNet::Node* expected[8] = {net.GetNode(0, 1), net.GetNode(1, 2), net.GetNode(2, 1), net.GetNode(1, 0),
                                           net.GetNode(0, 0), net.GetNode(0, 2), net.GetNode(2, 0), net.GetNode(2, 2)};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(centre->links[i].target, expected[i]) << "link " << i;
}

TEST(RegularNetLinks, AMissingNeighbourSuppressesBothDiagonalsItFlanks)
{
    RegularNet net;
    MakeNet(net, {"...", "..#", "..."});  // (1, 2) missing
    // GetNode(1, 2) is null in this net, so the loop below checks that no link was stored with a
    // null target.
    const RegularNet::Node* top = net.GetNode(0, 1);
    for (const RegularNet::Link& link : top->links)
        EXPECT_NE(link.target, net.GetNode(1, 2));
    // (0, 2) and (2, 2) lose their diagonals to (1, 1): (1, 2) flanked them.
    for (int row : {0, 2})
        for (const RegularNet::Link& link : net.GetNode(row, 2)->links)
            EXPECT_NE(link.target, net.GetNode(1, 1)) << "row " << row;
    EXPECT_EQ(net.GetNode(1, 1)->links.size(), 5u);  // up, down, left and the two left diagonals
}

// Breadth-first distances and the expected back-trace, computed apart from the net.
struct Reference {
    // An entry doubles as the visited mark: a node missing from the map has not been reached.
    std::map<const RegularNet::Node*, int> hops;
    bool Reachable(const RegularNet::Node* n) const { return hops.count(n) != 0; }
};

// It follows the net's own links, so it judges the search but not the linking, which the
// RegularNetLinks tests cover. The queue is first in, first out, so the first time a node is met
// is also by the fewest hops.
Reference Distances(const RegularNet::Node* start)
{
    Reference r;
    std::deque<const RegularNet::Node*> queue{start};
    r.hops[start] = 0;
    while (!queue.empty()) {
        const RegularNet::Node* n = queue.front();
        queue.pop_front();
        for (const RegularNet::Link& link : n->links)
            if (!r.Reachable(link.target)) {
                // The node is marked when it is queued, not when it is taken out, so it enters the
                // queue once even if several neighbours lead to it.
                r.hops[link.target] = r.hops[n] + 1;
                queue.push_back(link.target);
            }
    }
    return r;
}

TEST(RegularNetSearch, SeededNetsWithObstaclesMatchABruteForceReference)
{
    // The fixed seed repeats the same nets and pairs, so the trial and pair numbers in a failure
    // message can be used to find the case again. Adding or moving a rand() call changes
    // everything drawn after it.
    srand(20261214);
    int searched = 0, unreachable = 0;
    for (int trial = 0; trial < 12; ++trial) {
        // Both sizes fall in 5 to 12, and roughly three cells in ten become holes below.
        const int rows = 5 + rand() % 8, cols = 5 + rand() % 8;
        std::vector<std::string> map(rows, std::string(cols, '.'));
        for (auto& row : map)
            for (char& c : row)
                if (rand() % 100 < 30)
                    c = '#';
        RegularNet net;
        MakeNet(net, map);
        const std::vector<RegularNet::Node*>& nodes = net.GetNodeList();
        // An empty list would make the modulo below divide by zero, and a single node leaves only
        // pairs with equal ends.
        if (nodes.size() < 2)
            continue;
        for (int pair = 0; pair < 20; ++pair) {
            RegularNet::Node* start = nodes[rand() % nodes.size()];
            RegularNet::Node* goal = nodes[rand() % nodes.size()];
            // Search refuses equal ends, while the reference would call them reachable at 0 hops,
            // so such a pair would fail falsely.
            if (start == goal)
                continue;
            const Reference ref = Distances(start);
            RegularNet::NodeList path{start};  // a sentinel: the search appends
            const bool found = net.Search(start, goal, path, false);
            ++searched;
            if (!ref.Reachable(goal)) {
                ++unreachable;
                EXPECT_FALSE(found);
                EXPECT_EQ(path.size(), 1u) << "the list stays untouched";
                continue;
            }
            // Fatal on purpose: the steps below read the front and back of the path, which need a
            // found path.
            ASSERT_TRUE(found);
            // Takes off the sentinel put in before the call, leaving just the nodes the search
            // appended.
            path.pop_front();
            // A path of n hops holds n + 1 nodes, as both ends are in it: 3 hops make 4 nodes.
            ASSERT_EQ(static_cast<int>(path.size()), ref.hops.at(goal) + 1) << "fewest hops";
            EXPECT_EQ(path.front(), start);
            EXPECT_EQ(path.back(), goal);
            // Walk back from the goal by the rule: the start at once, else the
            // lightest predecessor, the first of equal weights.
            auto it = path.rbegin();
            const RegularNet::Node* current = *it;
            for (++it; it != path.rend(); ++it) {
                // Predecessors are found through the links of the current node, so the weight
                // compared is that of stepping back into the candidate. As weight falls with link
                // count, the rule prefers the candidate with the most neighbours.
                const RegularNet::Node* chosen = nullptr;
                float weight = 0;
                for (const RegularNet::Link& link : current->links) {
                    // With links running both ways, a node linked to the start is one hop away and
                    // the start is the only node at hop 0, so leaving the loop here cannot hide
                    // another candidate.
                    if (link.target == start) {
                        chosen = start;
                        break;
                    }
                    // Only nodes one hop nearer to the start qualify. The strict comparison keeps
                    // the earlier link when weights are equal; with <= the last one would win and
                    // the paths would no longer match.
                    if (ref.Reachable(link.target) && ref.hops.at(link.target) == ref.hops.at(current) - 1 &&
                        (!chosen || link.weight < weight)) {
                        chosen = link.target;
                        weight = link.weight;
                    }
                }
                // Fatal because chosen is followed in the next round. If no predecessor was found
                // it is null, which differs from the path's node and ends the test here.
                ASSERT_EQ(*it, chosen) << "trial " << trial << " pair " << pair;
                current = chosen;
            }
        }
    }
    // At most 12 x 20 = 240 pairs are possible; the bound leaves room for skipped pairs but
    // catches a run that tests almost nothing.
    EXPECT_GT(searched, 150);
    EXPECT_GT(unreachable, 0) << "the obstacles must cut some nets apart";
}

TEST(RegularNetSearch, RefusesNullAndEqualEnds)
{
    RegularNet net;
    MakeNet(net, {"...", "..."});
    RegularNet::NodeList path;
    RegularNet::Node* n = net.GetNode(0, 0);
    EXPECT_FALSE(net.Search(n, n, path, false));
    EXPECT_FALSE(net.Search(nullptr, n, path, false));
    EXPECT_FALSE(net.Search(n, nullptr, path, false));
    EXPECT_TRUE(path.empty());
}

TEST(RegularNetSearch, BackTracePrefersTheLighterPredecessor)
{
    // From (1, 0) to (1, 2): (0, 1) and (1, 1) and (2, 1) are all one hop
    // from the start; (1, 1) has the most links, so the path goes through it.
    RegularNet net;
    // By the weights of the full grid, (1, 1) costs 1 and the edge-middles (0, 1) and (2, 1) cost
    // 4 each.
    MakeNet(net, {"...", "...", "..."});
    RegularNet::NodeList path;
    ASSERT_TRUE(net.Search(net.GetNode(1, 0), net.GetNode(1, 2), path, false));
    EXPECT_EQ(PathCells(net, path), (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}}));
    // With the centre gone, (0, 1) and (2, 1) weigh the same: the first link wins.
    RegularNet holed;
    MakeNet(holed, {"...", ".#.", "..."});
    // Search appends to the list it is given, so the nodes of the first path have to go before the
    // list is used again.
    path.clear();
    ASSERT_TRUE(holed.Search(holed.GetNode(1, 0), holed.GetNode(1, 2), path, false));
    // The hole also takes away the diagonal from (1, 0) to (0, 1), which it flanked. The path has
    // to follow the rim, (1, 0), (0, 0), (0, 1), (0, 2), (1, 2), or its mirror image below: five
    // nodes either way.
    ASSERT_EQ(path.size(), 5u);
    // Back from (1, 2): up (0, 2) comes before down (2, 2).
    EXPECT_EQ(PathCells(holed, path)[3], (std::pair<int, int>{0, 2}));
}

TEST(RegularNetSearch, ThinningKeepsEverySecondNodeOfAStraightRun)
{
    RegularNet net;
    // The row of holes is there because a grid needs at least two rows of points; a single row
    // would hold no nodes at all.
    MakeNet(net, {".........", "#########"});  // one straight row, spacing 1
    RegularNet::NodeList path;
    ASSERT_TRUE(net.Search(net.GetNode(0, 0), net.GetNode(0, 8), path, true));
    std::vector<int> columns;
    for (const auto& cell : PathCells(net, path))
        columns.push_back(cell.second);
    EXPECT_EQ(columns, (std::vector<int>{0, 2, 4, 6, 8}));
    path.clear();
    // The run 0 to 3 has four nodes. Dropping every second one would also drop column 3, but the
    // goal must stay, so three remain.
    ASSERT_TRUE(net.Search(net.GetNode(0, 0), net.GetNode(0, 3), path, true));
    EXPECT_EQ(path.size(), 3u) << "the last node always stays";
}

TEST(RegularNetSearch, FromPositionStartsAtTheCornerFacingTheGoal)
{
    RegularNet net;
    MakeNet(net, {".....", ".....", "....."});
    RegularNet::NodeList path;
    // Exactly at the goal: nothing.
    EXPECT_FALSE(net.SearchFromPosition(net.GetNode(1, 4)->position, net.GetNode(1, 4), path, false));
    EXPECT_TRUE(path.empty());
    // At a node that is the goal's start corner already.
    const D3DXVECTOR3 p(1.5f, 0.5f, 0);
    // The point is in the middle of the cell between columns 1 and 2 and rows 0 and 1, whose
    // corner facing the goal is the goal itself. Search alone refuses equal ends, yet here the
    // call succeeds with a path of that one node.
    ASSERT_TRUE(net.SearchFromPosition(p, net.GetNode(1, 2), path, false));
    EXPECT_EQ(path.size(), 1u);
    EXPECT_EQ(path.front(), net.GetNode(1, 2));
}

TEST(RegularNetPicks, StartNode)
{
    RegularNet net;
    MakeNet(net, {"....", "....", ".#.."});
    struct Case {
        const char* what;
        D3DXVECTOR3 position;
        int goalRow, goalCol;
        int row, col;  // -1: null
    };
    // Positions are x, y but nodes are row, column, so {2, 1, 0} is node (1, 2). In the third case
    // (1.5, 0.5) lies among rows 0 and 1 and columns 1 and 2; the goal (0, 3) is up and to the
    // right, which gives corner (0, 2).
    const Case cases[] = {
        {"at a node's exact position", {2, 1, 0}, 0, 0, 1, 2},
        {"goal exactly at the position", {3, 2, 0}, 2, 3, -1, -1},
        {"corner toward the goal", {1.5f, 0.5f, 0}, 0, 3, 0, 2},
        {"ties go to the later corner", {1.5f, 0.5f, 0}, 2, 2, 1, 2},
        {"everything behind: the nearest node", {1.2f, 1.2f, 0}, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const RegularNet::Node* got = net.GetStartNode(c.position, net.GetNode(c.goalRow, c.goalCol));
        EXPECT_EQ(got, c.row < 0 ? nullptr : net.GetNode(c.row, c.col)) << c.what;
    }
}

TEST(RegularNetPicks, NearestNode)
{
    RegularNet net;
    MakeNet(net, {"#####", "#####", "##.##", "#####", "....#"});
    struct Case {
        const char* what;
        D3DXVECTOR3 position;
        int row, col;
    };
    // A ring yields the first node met, not the nearest. From (2.1, 3.2) the cell is row 3, column
    // 2, so ring 1 spans rows 2 to 4 and columns 1 to 3. Column 1 is tried first and its last row
    // holds (4, 1), about 1.36 away, which beats (4, 2) at about 0.81.
    const Case cases[] = {
        {"the cell's own node", {2.3f, 2.3f, 0}, 2, 2},
        {"ring 1: columns left to right, first row then last", {2.1f, 3.2f, 0}, 4, 1},
        {"ring 2 when ring 1 is empty", {1.0f, 0.1f, 0}, 2, 2},
        {"just outside searches rings", {-0.5f, 4.5f, 0}, 4, 0},
        {"far outside scans every node", {100, 100, 0}, 4, 3},
        {"far outside, first of the nearest", {-100, 4, 0}, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net.GetNearestNode(c.position), net.GetNode(c.row, c.col)) << c.what;
    RegularNet empty;
    MakeNet(empty, {"###", "###"});
    EXPECT_EQ(empty.GetNearestNode(D3DXVECTOR3(0.5f, 0.5f, 0)), nullptr);
}

TEST(RegularNetPicks, PointsThatAreNotNumbersOrBeyondIntFallOutside)
{
    // Under the sanitizers an undefined float-to-int conversion fails here.
    RegularNet net;
    MakeNet(net, {"...", "..."});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // 3e9 is a finite float but above the largest 32-bit int, 2147483647, so it cannot be
    // converted any more than the infinities can.
    const D3DXVECTOR3 points[] = {{nan, 0.5f, 0}, {0.5f, nan, 0}, {inf, 0.5f, 0}, {-inf, -inf, 0}, {3e9f, 0.5f, 0},
                                  {0.5f, -3e9f, 0}};
    for (const D3DXVECTOR3& p : points) {
        EXPECT_FALSE(net.IsCellComplete(p)) << p.x << "," << p.y;
        // The results of these three calls are dropped: what counts is that they return for such
        // points, here even with a null goal.
        net.GetStartNode(p, nullptr);
        net.GetNearestNode(p);
        net.GetRandomNodeInRing(p, 1, 2);
    }
    // So far out every node is equally near in float: one of them.
    EXPECT_NE(net.GetNearestNode(D3DXVECTOR3(3e9f, 0.5f, 0)), nullptr);
    // Floats near 3e9 are 256 apart, so taking off a coordinate of 0 to 2 leaves the distance
    // unchanged. The test therefore asks for some node, not for a particular one.
    EXPECT_NE(net.GetNearestNode(D3DXVECTOR3(0.5f, -3e9f, 0)), nullptr);
    // A net of zero width: every cell width is zero, a point on the line is 0/0.
    RegularNet flat;
    flat.Resize(0, 0, 0, 2, 3, 3);
    flat.AddNode(0, 0, 0);
    EXPECT_FALSE(flat.IsCellComplete(D3DXVECTOR3(0, 0.5f, 0)));
    // The net does hold a node at (0, 0), so null here comes from the point having no cell, not
    // from an empty net.
    EXPECT_EQ(flat.GetRandomNodeInRing(D3DXVECTOR3(0, 0.5f, 0), 1, 2), nullptr);
}

TEST(RegularNetPicks, RingNeverPicksTheLastRowOrColumn)
{
    RegularNet net;
    MakeNet(net, {".....", ".....", ".....", ".....", "....."});
    srand(3);
    const D3DXVECTOR3 centre(2, 2, 0);
    std::map<const RegularNet::Node*, int> seen;
    for (int i = 0; i < 400; ++i) {
        const RegularNet::Node* n = net.GetRandomNodeInRing(centre, 1.0f, 2.0f);
        ASSERT_NE(n, nullptr);
        const float dx = n->position.x - 2, dy = n->position.y - 2;
        const float d = std::sqrt(dx * dx + dy * dy);
        // Both limits are inclusive: (1, 2) lies exactly 1 from the centre and (0, 2) exactly 2,
        // and both are among the candidates.
        EXPECT_GE(d, 1.0f);
        EXPECT_LE(d, 2.0f);
        EXPECT_LT(n->position.x, 4.0f);
        EXPECT_LT(n->position.y, 4.0f);
        ++seen[n];
    }
    // Candidates: rows/cols 0..3 at distance 1..2 from (2, 2): (1,2) (2,1) (3,2) (2,3) (1,1) (1,3) (3,1) (3,3)
    // (0,2) (2,0) -- ten nodes, each drawn.
    EXPECT_EQ(seen.size(), 10u);
    // The distances nearest to this band are about 2.24 for (0, 1) and 2.83 for (0, 0), so no node
    // fits and the pick is null.
    EXPECT_EQ(net.GetRandomNodeInRing(centre, 2.5f, 2.6f), nullptr);
}

TEST(RegularNetPicks, RandomNodesAndCollections)
{
    RegularNet net;
    MakeNet(net, {"...", "...", "..."});
    srand(11);
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(net.GetRandomNode(), nullptr);
    EXPECT_EQ(net.GetRandomCollectionNode("none"), nullptr);
    // The radius is inclusive: the node itself and its four orthogonal neighbours at distance 1
    // make five, while the diagonals at about 1.41 stay out.
    net.AddNodesToCollectionInRadius("centre", net.GetNode(1, 1)->position, 1.0f);
    ASSERT_NE(net.GetNodeCollection("centre"), nullptr);
    EXPECT_EQ(net.GetNodeCollection("centre")->GetNodes().size(), 5u);
    EXPECT_EQ(net.GetNodeCollection("Centre"), nullptr) << "names are case-sensitive";
    // Adding to an unknown name creates the collection, unlike GetRandomCollectionNode, which
    // returned null for one above.
    net.AddNodeToCollection("one", net.GetNode(2, 2));
    net.AddNodeToCollection("one", net.GetNode(2, 2));
    EXPECT_EQ(net.GetNodeCollection("one")->GetNodes().size(), 2u) << "duplicates stay";
    // Both entries are the same node, so the random pick has one possible result.
    EXPECT_EQ(net.GetRandomCollectionNode("one"), net.GetNode(2, 2));
    const size_t mark = units_test::LogMark();
    net.AddNodesToCollectionInBox("box", nullptr);
    EXPECT_EQ(units_test::LogSince(mark), "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n");
    // The collection is created although nothing was put in it, and a random pick from an empty
    // collection gives null.
    ASSERT_NE(net.GetNodeCollection("box"), nullptr);
    EXPECT_EQ(net.GetRandomCollectionNode("box"), nullptr);
    net.ClearNodeCollections();
    EXPECT_EQ(net.GetNodeCollectionCount(), 0u);
}

TEST(RegularNetPicks, CellCompletenessAndReachability)
{
    RegularNet net;
    MakeNet(net, {"..#.", "..#.", "...."});
    struct Case {
        D3DXVECTOR3 p;
        bool complete;
    };
    // A cell is complete when its four corner nodes exist. The negative cases show rounding toward
    // zero: -0.5 still counts as cell 0 and passes, -1.5 becomes row -1 and fails. At x = 3.5 the
    // column is the last one, which has no column to its right.
    for (const Case& c : {Case{{0.5f, 0.5f, 0}, true}, Case{{1.5f, 0.5f, 0}, false}, Case{{2.5f, 1.5f, 0}, false},
                          Case{{-0.5f, 0.5f, 0}, true}, Case{{3.5f, 0.5f, 0}, false}, Case{{0.5f, -1.5f, 0}, false}})
        EXPECT_EQ(net.IsCellComplete(c.p), c.complete) << c.p.x << "," << c.p.y;
    // The two upper halves are joined only through the bottom row, for example (1, 1), (2, 1), (2,
    // 2), (2, 3), (1, 3).
    EXPECT_TRUE(net.AllNodeReachable());
    RegularNet split;
    MakeNet(split, {"..#.", "..#."});
    size_t mark = units_test::LogMark();
    EXPECT_FALSE(split.AllNodeReachable());
    EXPECT_EQ(units_test::LogSince(mark), "Warning not all nodes are reachable.\n");
    RegularNet empty;
    MakeNet(empty, {"##", "##"});
    mark = units_test::LogMark();
    // An empty net counts as a failure with its own message, not as trivially reachable.
    EXPECT_FALSE(empty.AllNodeReachable());
    EXPECT_EQ(units_test::LogSince(mark), "Error at RegularNet::AllNodeReachable nodes list is empty.\n");
}

TEST(RegularNetBuild, OutOfGridPlacesAndHeights)
{
    RegularNet net;
    // The arguments are origin x and y, width and height, then the points per row and per column.
    // Points outnumber cells by one, so the cell width is 4 / (5 - 1) = 1.
    net.Resize(10, 20, 4, 2, 5, 3);  // cell width 1, cell height 1
    EXPECT_EQ(net.GetLastColumn(), 4);
    EXPECT_EQ(net.GetLastRow(), 2);
    // The order is row, column, height. The second call for the same place is ignored, so the
    // height stays 7.5 and 9 does not reach the highest height either.
    net.AddNode(1, 2, 7.5f);
    net.AddNode(1, 2, 9.0f);  // one node per place
    net.AddNode(-1, 0, 1);
    net.AddNode(3, 0, 1);
    net.AddNode(0, 5, 1);
    net.AddNode(0, 0, -2);
    ASSERT_NE(net.GetNode(1, 2), nullptr);
    // x is 10 + 2 x 1 = 12 from the column and y is 20 + 1 x 1 = 21 from the row.
    EXPECT_EQ(net.GetNode(1, 2)->position, D3DXVECTOR3(12, 21, 7.5f));
    EXPECT_EQ(net.GetNode(3, 0), nullptr);
    EXPECT_EQ(net.GetLowestHeight(), -2);
    EXPECT_EQ(net.GetHighestHeight(), 7.5f);
    net.RemoveNode(1, 2);
    EXPECT_EQ(net.GetNode(1, 2), nullptr);
    RegularNet flat;
    flat.Resize(0, 0, 4, 0, 5, 1);  // a single row of points makes no grid
    flat.AddNode(0, 0, 0);
    EXPECT_FALSE(flat.HasRows());
    EXPECT_EQ(flat.GetNode(0, 0), nullptr);
}

TEST(RegularNetBuild, DebugRenderDrawsEveryLinkFromBothEnds)
{
    RegularNet net;
    MakeNet(net, {"..", ".."});
    CDebugInfo debug;
    net.DebugRender(&debug);
    // Four sides and two diagonals make six pairs, each drawn once from either end.
    EXPECT_EQ(debug.GetLines().GetPrimitiveCount(), 12u);  // 4 nodes x 3 links
}

}  // namespace
