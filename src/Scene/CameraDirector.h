// The camera director: shows the scene without a user by flying one main
// camera between authored camera positions (pair cameras and their look-at
// dummies), holding each for a random time, cutting to an animated camera
// after a run of holds, and fading through black around every cut. Random
// choices come from the C runtime's 15-bit rand() and favour the least-used
// candidates; linked camera groups are never flown between directly. The
// director owns none of the cameras or nodes it is given (the scene does).
// Main thread only.
#pragma once
#include <d3dx9math.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

class Camera;
class Object;
class Scene;
class TuningControl;

// Chooses uniformly among the least-used members, never the one chosen just
// before unless it is the only one.
template <class T>
class RandomPicker {
public:
    void Add(const T& item)
    {
        m_Items.push_back(item);
        m_UseCounts.push_back(0);
        m_nLastIndex = -1;
    }
    std::vector<int> GetCandidates()
    {
        std::vector<int> list;
        int least = 0;
        for (int i = 0; i < static_cast<int>(m_Items.size()); ++i) {
            if (i == m_nLastIndex)
                continue;
            if (list.empty() || m_UseCounts[static_cast<size_t>(i)] < least) {
                least = m_UseCounts[static_cast<size_t>(i)];
                list.assign(1, i);
            } else if (m_UseCounts[static_cast<size_t>(i)] == least) {
                list.push_back(i);
            }
        }
        if (list.empty() && m_nLastIndex >= 0)
            list.push_back(m_nLastIndex);
        return list;
    }
    // The chosen member, or a default item when there is none.
    const T& Choose()
    {
        static const T none{};
        if (!m_Items.empty()) {
            const std::vector<int> list = GetCandidates();
            m_nLastIndex = list.empty() ? std::rand() % static_cast<int>(m_Items.size())
                                        : list[static_cast<size_t>(std::rand()) % list.size()];
        }
        if (m_nLastIndex < 0 || m_nLastIndex >= static_cast<int>(m_Items.size()))
            return none;
        ++m_UseCounts[static_cast<size_t>(m_nLastIndex)];
        return m_Items[static_cast<size_t>(m_nLastIndex)];
    }
    size_t Size() const { return m_Items.size(); }
    bool Empty() const { return m_Items.empty(); }
    const T& At(size_t i) const { return m_Items[i]; }
    int GetUseCount(size_t i) const { return m_UseCounts[i]; }
    int GetLastIndex() const { return m_nLastIndex; }
    void SetLastIndex(int index) { m_nLastIndex = index; }

private:
    std::vector<T> m_Items;
    std::vector<int> m_UseCounts;
    int m_nLastIndex = -1;
};

// One point eased between two positions over a fixed time.
class EasedMover {
public:
    void SetDuration(float seconds);
    void SetStart(const D3DXVECTOR3& p);
    void SetEnd(const D3DXVECTOR3& p);
    void Go();
    void Update(float dt);
    const D3DXVECTOR3& GetCurrent() const { return m_Current; }
    float GetDuration() const { return m_fDuration; }
    bool HasArrived() const { return m_Current == m_SegmentEnd; }

private:
    D3DXVECTOR3 m_Start{0, 0, 0};
    D3DXVECTOR3 m_End{0, 0, 0};
    float m_fDuration = 15.0f;
    D3DXVECTOR3 m_Current{0, 0, 0};
    D3DXVECTOR3 m_SegmentStart{0, 0, 0};
    D3DXVECTOR3 m_SegmentEnd{0, 0, 0};
    float m_fElapsed = 15.0f;
};

class CameraDirector {
public:
    struct Pair {
        Camera* camera = nullptr;
        Object* target = nullptr;
    };
    struct Animated {
        Camera* camera = nullptr;
        float speed = 0;
    };

    CameraDirector();

    // Files a camera by its name: "Camera_d" pairs, "Camera_t" animated
    // cameras (shown for the seconds in the middle field of the name),
    // "Camera_c" static cameras; anything else is ignored.
    void AddCamera(Camera* camera, Object* target);
    void SetMainCamera(Camera* camera);
    void AddCameraLink(int a, int b);
    void UseDistanceInterpolation() { m_nInterpolationMode = 1; }
    void ReadSettings(TuningControl& tuning);
    void Start();
    void Update(float dt);
    Camera* GetActiveCamera() const { return m_pActiveCamera; }
    // 1 while a position is shown, down to 0 at every cut.
    float GetBrightness() const;

    // Files the scene's cameras as the product names them: for groups 1, 2,
    // ... the pairs "Camera_dGG_NN" with "Camera_dummyGG_NN" and then the
    // animated cameras "Camera_tGG_S_NN", until a group has no pair camera;
    // "MainCamera01" becomes the main camera.
    void AddSceneCameras(const Scene& scene);

    // Inspection.
    const RandomPicker<Pair>& GetPairs() const { return m_Pairs; }
    const RandomPicker<Animated>& GetAnimatedCameras() const { return m_AnimatedCameras; }
    const RandomPicker<Camera*>& GetStaticCameras() const { return m_StaticCameras; }
    const Pair& GetFromPair() const { return m_FromPair; }
    const Pair& GetToPair() const { return m_ToPair; }
    float GetWaitRemaining() const { return m_fWaitRemaining; }
    float GetWaitMin() const { return m_fWaitMin; }
    float GetWaitMax() const { return m_fWaitMax; }
    float GetBlackTime() const { return m_fBlackTime; }
    float GetFlightTime() const { return m_PositionMover.GetDuration(); }
    int GetCurrentMode() const { return m_nCurrentMode; }
    int GetNextMode() const { return m_nNextMode; }
    int GetShotsInRowMin() const { return m_nShotsInRowMin; }
    int GetShotsInRowMax() const { return m_nShotsInRowMax; }
    bool AreLinked(const Camera* a, const Camera* b) const;
    Pair ChoosePair(const Camera* from);

private:
    void SetupFlight();
    void PlaceMainCamera();
    int ChooseMode();
    void ChooseRunLength();

    Camera* m_pMainCamera = nullptr;
    RandomPicker<Pair> m_Pairs;
    Pair m_FromPair;
    Pair m_ToPair;
    EasedMover m_PositionMover;
    EasedMover m_TargetMover;
    float m_fWaitRemaining = 0;
    float m_fWaitMin = 5.0f;
    float m_fWaitMax = 10.0f;
    float m_fShotElapsed = 0;
    float m_fBlackTime = 1.5f;
    std::vector<std::pair<std::string, std::string>> m_Links;
    int m_nInterpolationMode = 0;
    float m_fInterpolationTime = 15.0f;
    float m_fInterpolationSpeed = 10.0f;
    RandomPicker<Animated> m_AnimatedCameras;
    RandomPicker<Camera*> m_StaticCameras;
    int m_nShotsInRow = 0;
    RandomPicker<int> m_ModeChooser;
    int m_nCurrentMode = 0;
    int m_nPreviousMode = 0;
    int m_nNextMode = 0;
    Camera* m_pActiveCamera = nullptr;
    int m_nShotsInRowTarget = 2;
    int m_nShotsInRowMin = 2;
    int m_nShotsInRowMax = 2;
    bool m_bTestEnable = false;
    int m_nTestFromGroup = 0, m_nTestFromCamera = 0, m_nTestToGroup = 0, m_nTestToCamera = 0;
    bool m_bTestOutputNames = false;
};
