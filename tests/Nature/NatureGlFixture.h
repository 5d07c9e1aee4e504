// Nature tests: a scene fixture whose device draws through the gl backend,
// headless, into a square frame of kFrame pixels and can load the nature test
// scene (built from tools/scenepack/naturescene.txt), and a clock that moves
// only when told.
#pragma once
#include <d3d9.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Scene/SceneFixture.h"
#include "Utils/Timer.h"

// The square frame of the golden pictures.
inline constexpr UINT kGoldenFrame = 128;

template <UINT kFrame>
class GlSceneTest : public scene_fixture::SceneTest {
protected:
    const char* Backend() override { return "gl"; }
    D3DPRESENT_PARAMETERS Params() override { return WindowedParams(kFrame, kFrame); }
    void SetUp() override
    {
        // Program binaries go to the build tree, not the user's cache.
        setenv("XDG_CACHE_HOME", (std::string(TARN_BINARY_DIR) + "/gl-test-cache").c_str(), 1);
        SceneTest::SetUp();
    }
    void TearDown() override
    {
        SceneTest::TearDown();
        d3d9_test::SetBackend("null");
    }
    void LoadNatureScene()
    {
        std::ifstream in(TARN_NATURE_SCENE, std::ios::binary);
        ASSERT_TRUE(in) << TARN_NATURE_SCENE;
        memory.files["NatureScene.sss"].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        scene->Load("NatureScene.sss");
        scene->Update();
    }
};

// Its elapsed time is the last step.
class StepClock : public CTimer {
public:
    double GetTime() override { return m_dTime; }
    double GetElapsedTime() override { return m_dStep; }
    void Step(double seconds)
    {
        m_dStep = seconds;
        m_dTime += seconds;
    }

private:
    double m_dTime = 0;
    double m_dStep = 0;
};
