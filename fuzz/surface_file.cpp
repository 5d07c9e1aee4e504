// Feeds bytes to the surface-file reader as a whole file, with the hash the
// seeds carry (the words of a surface made from no single mesh) and any cell
// counts; a net that loads is linked, listed, searched from its first node to
// its last, asked for nodes near and cells at points inside and outside it,
// and checked for reachability, as the units and the grass use a loaded net.
#include <cstddef>
#include <cstdint>

#include "Units/RegularNet.h"
#include "Utils/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = (g_MainLog.SetLineLimit(1000), true);
    (void)limited;
    RegularNet net;
    MeshHash hash;
    if (!net.LoadFromMemory(data, size, hash, 0, 0))
        return 0;
    net.LinkNodes();
    net.BuildNodeList();
    const auto& nodes = net.GetNodeList();
    if (!nodes.empty()) {
        RegularNet::NodeList path;
        net.Search(nodes.front(), nodes.back(), path, true);
        path.clear();
        net.SearchFromPosition(nodes.back()->position, nodes.front(), path, false);
        net.AllNodeReachable();
    }
    const D3DXVECTOR3 points[] = {
        {net.GetMinX(), net.GetMinY(), 0},
        {(net.GetMinX() + net.GetMaxX()) / 2, (net.GetMinY() + net.GetMaxY()) / 2, 0},
        {net.GetMaxX(), net.GetMaxY(), 0},
        {net.GetMinX() - 1e6f, net.GetMaxY() + 1e6f, 0},
    };
    for (const D3DXVECTOR3& p : points) {
        net.GetNearestNode(p);
        net.IsCellComplete(p);
    }
    return 0;
}
