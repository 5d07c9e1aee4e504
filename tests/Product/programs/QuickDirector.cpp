// The player with a quick camera director, for the testing-mode shots of
// several director cameras: the director rests 1.2 s at each camera and
// flies to the next in 1 s (the shipped values rest 6-11 s and fly for up to
// 15 s), and keeps to the static cameras. Everything else is the player's:
// its resources, scene, settings and testing mode. Run as the player is.
// The log says when the director starts to rest at a camera or to fly on:
// "Quick director: <scene seconds> rests at|flies from <camera>".
#include "PlayerMain.h"
#include "TarnhollowApp.h"

#include "Scene/Camera.h"
#include "Utils/Log.h"

#include <cstdio>
#include <cstring>

namespace {

class CQuickDirectorApp : public CTarnhollowApp {
public:
    using CTarnhollowApp::CTarnhollowApp;

    // The values are set before the scene's cameras read them.
    void LoadScene() override
    {
        const struct {
            const char* name;
            float value;
        } values[] = {
            {"Camera.WaitInPositionMin", 1.2f},
            {"Camera.WaitInPositionMax", 1.2f},
            {"Camera.InterpolationTime", 1.0f},
            {"Camera.InterpolationSpeed", 1.0e6f},  // any flight takes the shortest time, 1 s
            {"Camera.StaticCamerasInRowMin", 1000.0f},
            {"Camera.StaticCamerasInRowMax", 1000.0f},
        };
        for (const auto& v : values)
            *GetTuning().GetValuePtr(v.name, v.value) = v.value;
        CTarnhollowApp::LoadScene();
    }

    HRESULT UpdateFrame() override
    {
        const HRESULT hr = CTarnhollowApp::UpdateFrame();
        const CameraDirector& director = GetProduct().GetCameraDirector();
        const bool resting = director.GetWaitRemaining() > 0;
        const Camera* at = director.GetFromPair().camera;
        if (resting != m_bResting || at != m_pAt) {
            LogPrint(&g_MainLog, "Quick director: %.2f %s %s\n", GetSceneTime(), resting ? "rests at" : "flies from",
                     at ? at->GetName().c_str() : "(none)");
            m_bResting = resting;
            m_pAt = at;
        }
        return hr;
    }

private:
    bool m_bResting = false;
    const Camera* m_pAt = nullptr;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    return RunPlayerApp<CQuickDirectorApp>(instance, commandLine);
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("usage: product_quickdirector [player arguments] (the player with a quick camera director; tests)");
        return 0;
    }
    return StartPlayer(argc, argv, WinMain);
}
