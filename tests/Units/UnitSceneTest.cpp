// The unit controller over the units' test scene (a pack built from its
// description at build time) on the null device: the walk surface made from
// the scene's walk object, units walking on it, copies of a unit's tree, and
// the manager's Destroy when the controller goes.
#include "Effects/EffectManager.h"
#include "Graphics/GraphicsFixture.h"
#include "ScriptFixture.h"
#include "Units/WalkSurface.h"

#include <cmath>

namespace {


// Each test gets its own scene, a clock that steps 1/30 s per frame, and a controller that it
// starts itself with Start or StartText. The controller works on the scene through a plain pointer
// and the main storage refers to the disks held here, so both links must be undone before these
// members go.
class UnitScene : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        GetGlobalTimer()->SetSpeed(1.0f / 30);
        // The counter is shared by the whole process. Without the reset, earlier tests could
        // influence the numbering of units added here.
        UnitManager::ResetAddUnitCounter();
        packs.SetRootDirectory(TARN_UNIT_SCENE_DIR);
        scripts.SetRootDirectory(TARN_UNIT_SCRIPT_DIR);
        scratch.SetRootDirectory(dir.Path().string().c_str());
        // The disks must be registered before the scene loads, since the pack and later the
        // scripts are asked for by bare file name.
        for (Storage::CDiskStorage* disk : {&packs, &scripts, &scratch})
            Storage::CMainStorage::Instance()->AddStorage(disk, true);
        scene = std::make_unique<Scene>(device);
        scene->Load("UnitScene.sss");
        walk = scene->GetGeomObject("Walk");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // walk object without checking it.
        ASSERT_NE(walk, nullptr) << "the pack loaded";
    }
    void ReleaseTestObjects() override
    {
        // The controller goes first because it was given a plain pointer to the scene. The
        // storages are removed last but must not be forgotten: the main storage outlives the
        // fixture and would keep pointers to dead disks.
        controller.reset();
        scene.reset();
        EffectManager::DestroyInstance();
        for (Storage::CDiskStorage* disk : {&packs, &scripts, &scratch})
            Storage::CMainStorage::Instance()->RemoveStorage(disk);
    }
    // Starts a controller on a script of the fixtures, or on a text written
    // (CRLF) into the scratch folder as "Units.lua".
    bool Start(const std::string& scriptName, bool surface = true)
    {
        // The new controller is built before the assignment destroys an older one. Tests that
        // start several in turn therefore reset the old one themselves, so that two never exist
        // together.
        controller = std::make_unique<UnitController>();
        if (!surface)
            controller->DisableSurfaceInit();
        // The mark limits startLog to the messages of this Init. They are kept on failure too, so
        // that a test can print them with its assertion.
        const size_t mark = units_test::LogMark();
        const bool ok = controller->Init(scene.get(), nullptr, scriptName.c_str(), "UnitSurface.bin");
        startLog = units_test::LogSince(mark);
        return ok;
    }
    bool StartText(const std::string& globals)
    {
        // The empty functions complete the script, so a case needs to give nothing but the globals
        // it is about.
        units_test::WriteScript(dir.File("Units.lua"), globals +
                                                           "\nfunction Proxy:Init() end function Proxy:Render() end\n"
                                                           "function UnitManager:Init() end\n");
        return Start("Units.lua");
    }
    void Frame()
    {
        // The timer moves first, so the controller works with the time of the new frame.
        GetGlobalTimer()->Update();
        controller->Update();
    }
    // The surface's node over a point of the ground grid (cells of 1 from -10).
    const RegularNet::Node* NodeAt(int x, int y) const
    {
        // The row comes from y and the column from x, each shifted by 10 because the grid starts
        // at -10: (-4, -4) is row 6, column 6. This holds only for a surface of 20 by 20 cells,
        // not for the coarser ones some tests make.
        return controller->GetWalkSurface()->GetNode(y + 10, x + 10);
    }

    units_test::ScratchDir dir;
    Storage::CDiskStorage packs, scripts, scratch;
    std::unique_ptr<Scene> scene;
    // Looked up in the scene, so it must not be used after the scene is released.
    GeomObject* walk = nullptr;
    std::unique_ptr<UnitController> controller;
    std::string startLog;
};

TEST_F(UnitScene, TheWalkSurfaceComesFromTheWalkObjectWithItsHoleAndBlock)
{
    ASSERT_TRUE(Start("UnitsWalk.lua")) << startLog;
    // The message shows that the surface was generated from the walk object, not read from a file.
    EXPECT_NE(startLog.find("Generating surface UnitSurface.bin at UnitController::InitRegularNet.\n"),
              std::string::npos)
        << startLog;
    const WalkSurface* surface = controller->GetWalkSurface();
    ASSERT_TRUE(surface->IsInitialised());
    // This is the index of the last column, not a count: 20 cells have nodes 0 to 20.
    EXPECT_EQ(surface->GetNet().GetLastColumn(), 20) << "20 m at cells of 1 m";
    EXPECT_EQ(surface->GetNet().GetLastRow(), 20);
    EXPECT_FALSE(walk->IsVisible()) << "the walk object is hidden";
    struct Case {
        const char* what;
        int x, y;
        bool node;
        float z;
    };
    // A hole has no nodes at all, so its rows expect a null pointer and their height is not used.
    const Case cases[] = {
        {"in the hole", -4, -4, false, 0},
        {"in the hole, near its edge", -5, -3, false, 0},
        {"ground beside the hole", -8, -4, true, 0},
        {"ground below the hole", -4, -7, true, 0},
        {"on the block", 0, 0, true, 2},
        {"on the block's edge row", 1, -1, true, 2},
        {"ground beyond the block", 5, 5, true, 0},
        {"the far corner", 10, 10, true, 0},
    };
    for (const Case& c : cases) {
        const RegularNet::Node* n = NodeAt(c.x, c.y);
        ASSERT_EQ(n != nullptr, c.node) << c.what;
        if (n) {
            EXPECT_NEAR(n->position.z, c.z, 1e-4f) << c.what;
            // Comparing the node's own x with the one asked for ties the grid index to the world,
            // so a shifted grid would fail even where the ground is flat.
            EXPECT_NEAR(n->position.x, static_cast<float>(c.x), 1e-4f) << c.what;
        }
    }
}

// Unit A walks from (-8, -4) to (0, -4), a straight line through the hole:
// its searched path goes round it, on the ground.
TEST_F(UnitScene, AUnitWalksRoundTheHoleOnTheSurface)
{
    ASSERT_TRUE(Start("UnitsWalk.lua")) << startLog;
    CUnit* a = controller->GetUnitManager()->FindUnit("_A");
    ASSERT_NE(a, nullptr);
    const size_t mark = units_test::LogMark();
    float farthest = 0;
    int frames = 0;
    // The script's message ends the loop, and 150 frames of 1/30 s limit it to 5 s. Marking the
    // log after the start keeps messages from the loading out of the search.
    for (; frames < 150 && units_test::LogSince(mark).find("arrived") == std::string::npos; ++frames) {
        Frame();
        const D3DXVECTOR3 p = a->m_Position;
        EXPECT_FALSE(p.x > -5.5f && p.x < -2.5f && p.y > -5.5f && p.y < -2.5f)
            << "frame " << frames << " at " << p.x << ", " << p.y;
        EXPECT_NEAR(p.z, 0, 1e-3f) << "on the ground, frame " << frames;
        // The straight line runs along y = -4, so this is the farthest the unit strays from it.
        farthest = std::max(farthest, std::fabs(p.y + 4));
    }
    const std::string log = units_test::LogSince(mark);
    ASSERT_NE(log.find("arrived\n"), std::string::npos) << "within 5 s; " << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    EXPECT_NEAR(a->m_Position.x, 0, 0.05f);
    EXPECT_NEAR(a->m_Position.y, -4, 0.05f);
    // The square checked in each frame reaches from y = -5.5 to -2.5, so passing it on either side
    // means going at least 1.5 away from the line.
    EXPECT_GE(farthest, 1.5f) << "it went round, not through";
    // 8 m straight; the detour is longer, at 10 m/s.
    EXPECT_GT(frames, 24);
}

// The script globals InitRegularNet reads, each case on a fresh controller.
TEST_F(UnitScene, InitRegularNetReadsItsGlobals)
{
    // One message serves all three failures: a global that is not set, a name of something other
    // than geometry, and a name of nothing.
    const std::string unset =
        "Error while initializing units. \"UnitSurface\" was not set.\n\tSet value like UnitSurface = \"Plane01\";.\n";
    struct Case {
        const char* what;
        const char* globals;
        bool initialised;
        int columns, rows;
        std::string logged;  // a text the start must log ("" for none)
    };
    // The walk object is 20 m wide, so the default cell of 10 gives 2 columns and a cell of 4
    // gives 5. Given counts win only when both are there, and 10.9 becomes 10; with the height
    // missing, the width of 7 is ignored and 20 / 2 = 10 decides.
    const Case cases[] = {
        {"no surface object", "", false, 0, 0, unset},
        {"a name that is no geometry object", "UnitSurface = 'LampA'", false, 0, 0, unset},
        {"a name of no object", "UnitSurface = 'Nowhere'", false, 0, 0, unset},
        {"cells from the default size of 10", "UnitSurface = 'Walk'", true, 2, 2,
         "Generating surface UnitSurface.bin at UnitController::InitRegularNet.\n"},
        {"cells from CellSize", "UnitSurface = 'Walk' CellSize = 4", true, 5, 5, ""},
        {"counts given, truncated", "UnitSurface = 'Walk' WidthCells = 10.9 HeightCells = 4 CellSize = 1", true, 10, 4,
         ""},
        {"one count missing: the size decides", "UnitSurface = 'Walk' WidthCells = 7 CellSize = 2", true, 10, 10, ""},
        {"a file that is missing: generated instead", "UnitSurface = 'Walk' LoadSurface = true SaveSurface = true",
         true, 2, 2, "Generating surface"},
    };
    for (const Case& c : cases) {
        // The start succeeds even when no surface can be made. The failure shows only in the log
        // and in the uninitialised surface.
        ASSERT_TRUE(StartText(c.globals)) << c.what << ": " << startLog;
        const WalkSurface* surface = controller->GetWalkSurface();
        EXPECT_EQ(surface->IsInitialised(), c.initialised) << c.what;
        if (c.initialised) {
            EXPECT_EQ(surface->GetNet().GetLastColumn(), c.columns) << c.what;
            EXPECT_EQ(surface->GetNet().GetLastRow(), c.rows) << c.what;
            EXPECT_FALSE(walk->IsVisible()) << c.what;
        }
        // An empty text is found in any log, so cases without an expected message pass here.
        EXPECT_NE(startLog.find(c.logged), std::string::npos) << c.what << ": " << startLog;
        controller.reset();
        // Making the surface hid the walk object. It is shown again so that the next case's
        // visibility check proves that its own start did the hiding.
        walk->SetVisible(true);
    }
}

TEST_F(UnitScene, ASavedSurfaceIsLoadedInsteadOfGenerated)
{
    {
        // The inner scope destroys this surface before the controller starts, so the saved file is
        // all that links the two.
        WalkSurface made;
        ASSERT_TRUE(made.Generate(walk, 20, 20));
        ASSERT_TRUE(made.Save(dir.File("UnitSurface.bin").c_str()));
    }
    // Generating with cells of 5 would give 4 columns, so the 20 found below can only come from
    // the file.
    ASSERT_TRUE(StartText("UnitSurface = 'Walk' LoadSurface = true CellSize = 5")) << startLog;
    EXPECT_EQ(startLog.find("Generating surface"), std::string::npos) << startLog;
    const WalkSurface* surface = controller->GetWalkSurface();
    ASSERT_TRUE(surface->IsInitialised());
    EXPECT_EQ(surface->GetNet().GetLastColumn(), 20) << "the file's grid, not CellSize's";
    EXPECT_EQ(NodeAt(-4, -4), nullptr) << "the hole";
    ASSERT_NE(NodeAt(0, 0), nullptr);
    EXPECT_NEAR(NodeAt(0, 0)->position.z, 2, 1e-4f);
}

// AddUnit twice under one name copies the dummy's tree: nodes and geometry,
// never the light, whose child is copied and hangs under the light itself.
TEST_F(UnitScene, ACopiedUnitsTreeLeavesTheLightOut)
{
    // This test is about the tree of objects, so the controller starts without a walk surface.
    ASSERT_TRUE(Start("UnitsDestroy.lua", false)) << startLog;
    UnitManager* manager = controller->GetUnitManager();
    ASSERT_EQ(manager->GetUnitCount(), 3u);
    CUnit* copy = manager->FindUnit("_A_01");
    ASSERT_NE(copy, nullptr);
    // The suffix _01 goes on the unit, its root and its geometry alike, and the copied geometry
    // must hang under the copied root, not under the original.
    EXPECT_EQ(copy->m_pRootObject->GetName(), "Dummy_A_01");
    EXPECT_EQ(copy->m_pGeometry->GetName(), "A_01");
    EXPECT_EQ(copy->m_pGeometry->GetParent(), copy->m_pRootObject);
    EXPECT_EQ(scene->GetObject("LampA_01", 1), nullptr);
    Object* glow = scene->GetObject("LampA_Glow_01", 3);
    ASSERT_NE(glow, nullptr);
    // The light has no copy that could be the parent, so the copied child hangs under the original
    // light.
    EXPECT_EQ(glow->GetParent(), scene->GetObject("LampA", 1));
    EXPECT_EQ(scene->GetGeomObject("B")->GetNumMeshes(), 2u) << "the two-mesh unit";
    EXPECT_NEAR(copy->m_Position.x, -8, 1e-4f) << "the copy stands where its source dummy stands";
    EXPECT_NEAR(copy->m_Position.y, 8, 1e-4f);
}

// Destroying the controller runs UnitManager:Destroy once in a coroutine of
// its own, then closes the state: the units go with their handles; the
// manager, whose handle lost its metatable, is deleted after the state.
TEST_F(UnitScene, DestroyRunsOnceWhenTheControllerGoes)
{
    struct Case {
        const char* script;
        std::vector<std::string> inOrder;
        std::vector<std::string> never;
    };
    const Case cases[] = {
        {"UnitsDestroy.lua",
         {"Destroy _A _B _A_01\n", "Unit manager deleted. \n", "Unit controller deleted.\n"},
         {"resumed again", "Error"}},
        {"UnitsDestroyFails.lua",
         {"Error in UnitManager:Destroy()\n", "[UnitsDestroyFails.lua] ",
          "14:     local count = 1\n", "15:     local broken = nil\n",
          "16:     count = count + broken <<<--- attempt to perform arithmetic on local 'broken' (a nil value)\n",
          "17: end\n", "18: \n", "Unit manager deleted. \n", "Unit controller deleted.\n"},
         {"13: "}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Start(c.script, false)) << c.script << ": " << startLog;
        // One frame runs before the end, so the controller is destroyed after it has been at work,
        // not fresh from its start.
        Frame();
        // Marked after the frame, so the log below holds only what the destruction writes.
        const size_t mark = units_test::LogMark();
        controller.reset();
        const std::string log = units_test::LogSince(mark);
        size_t at = 0;
        for (const std::string& text : c.inOrder) {
            const size_t found = log.find(text, at);
            EXPECT_NE(found, std::string::npos) << c.script << ": " << text << " in order in\n" << log;
            // The next search starts behind this match, which is what enforces the order. After a
            // missing text the place stays, so the remaining texts are still checked.
            if (found != std::string::npos)
                at = found + text.size();
        }
        for (const std::string& text : c.never)
            EXPECT_EQ(log.find(text), std::string::npos) << c.script << ": " << text << "\n" << log;
    }
}

}  // namespace
