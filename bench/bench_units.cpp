// Unit navigation costs: the wave search across a 256 x 256 net, open and
// with 30 % of its nodes taken out (seeded), in nodes reached per second; and
// one frame of 100 units walking looping spline paths (their path steps and
// their per-frame updates, without scripts) on the fixed-step clock.
#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "Engine/Object.h"
#include "Units/RegularNet.h"
#include "Units/Unit.h"
#include "Units/UnitManager.h"
#include "Utils/Timer.h"

namespace {

// Two benchmarks that do their setup before the timed loop. The first has BuildNet make the net
// once, repeats one identical search over it, and afterwards reads the wave marks that the last
// search left in the nodes to learn how much work a search did. The second times the clock step,
// Move on its units and then the manager's Update. It works on process-wide state, the global
// timer and the UnitCollisionsEnabled flag, so a benchmark added after it must set what it needs
// itself.
constexpr int kNetSize = 256;

// The corners stay, so that the search has both ends.
void BuildNet(RegularNet& net, float holes)
{
    // 256 nodes have 255 gaps between them, so an extent of 2550 puts neighbours 10 apart.
    net.Resize(0, 0, 10.0f * (kNetSize - 1), 10.0f * (kNetSize - 1), kNetSize, kNetSize);
    // The fixed seed takes out the same nodes on every run, which keeps results comparable.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int row = 0; row < kNetSize; ++row)
        for (int column = 0; column < kNetSize; ++column) {
            const bool corner = (row == 0 && column == 0) || (row == kNetSize - 1 && column == kNetSize - 1);
            // The draw lies in [0, 1), so holes = 0 keeps all 65,536 nodes and 0.3 keeps about
            // 45,900. A corner draws no number.
            if (corner || unit(random) >= holes)
                net.AddNode(row, column, 0);
        }
    net.LinkNodes();
    net.BuildNodeList();
}

void WaveSearchCornerToCorner(benchmark::State& state)
{
    RegularNet net;
    BuildNet(net, static_cast<float>(state.range(0)) / 100);
    RegularNet::Node* start = net.GetNode(0, 0);
    RegularNet::Node* goal = net.GetNode(kNetSize - 1, kNetSize - 1);
    bool found = false;
    for (auto _ : state) {
        RegularNet::NodeList path;
        found = net.Search(start, goal, path, true);
        benchmark::DoNotOptimize(path);
    }
    // Counted after timing. Every search is the same, so one count times the iterations gives the
    // total.
    int64_t reached = 0;
    for (const RegularNet::Node* node : net.GetNodeList())
        reached += node->wave != INT_MAX ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * reached);
    state.counters["nodes"] = static_cast<double>(net.GetNodeList().size());
    state.counters["reached"] = static_cast<double>(reached);
    state.counters["found"] = found ? 1 : 0;
}
BENCHMARK(WaveSearchCornerToCorner)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);

void HundredUnitsOnPathsOneFrame(benchmark::State& state)
{
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0);
    GetGlobalTimer()->SetSpeed(1.0f / 30);
    UnitCollisionsEnabled = false;
    auto manager = std::make_unique<UnitManager>(nullptr);
    std::vector<std::unique_ptr<Object>> roots;
    std::vector<std::unique_ptr<CUnit>> units;
    for (int i = 0; i < 100; ++i) {
        roots.push_back(std::make_unique<Object>("Unit" + std::to_string(i)));
        units.push_back(std::make_unique<CUnit>());
        CUnit* unit = units.back().get();
        unit->m_Name = roots.back()->GetName();
        unit->m_pRootObject = roots.back().get();
        unit->m_bPositionFromSurface = false;
        unit->m_fSpeed = 15;
        // A loop of eight points round its own centre.
        const float cx = static_cast<float>(i % 10) * 100, cy = static_cast<float>(i / 10) * 100;
        std::vector<D3DXVECTOR3> points;
        // k = 8 wraps to angle 0, so the ninth point equals the first exactly and the loop closes
        // without a rounding gap.
        for (int k = 0; k <= 8; ++k) {
            const float a = static_cast<float>(k % 8) * 6.2831853f / 8;
            points.push_back({cx + 40 * std::cos(a), cy + 30 * std::sin(a), 0});
        }
        unit->m_Path.BuildCustomPath(points);
        unit->m_Path.m_bLoop = true;
        unit->m_Position = points[0];
        manager->AdoptUnit(unit);
    }
    for (auto _ : state) {
        GetGlobalTimer()->Update();
        for (const std::unique_ptr<CUnit>& unit : units)
            unit->Move();
        manager->Update(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * 100);
    // Units go before the manager, and the root objects they point at last until the function
    // returns.
    units.clear();
    manager.reset();
    GetGlobalTimer()->SetSpeed(1);
}
BENCHMARK(HundredUnitsOnPathsOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
