// The camera director: filing, pair choice with links, eased flights, holds,
// cuts to animated cameras and the fade around them.
#include "Scene/CameraDirector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <regex>

#include "Engine/Object.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Utils/Numeric.h"
#include "Utils/TuningControl/TuningControl.h"

// ---- EasedMover -------------------------------------------------------------

void EasedMover::SetDuration(float seconds)
{
    // An elapsed time equal to the duration marks the mover as at rest. The point also goes back
    // to the start, so calling this during a flight abandons it.
    m_fDuration = m_fElapsed = seconds;
    m_Current = m_SegmentStart = m_SegmentEnd = m_Start;
}

void EasedMover::SetStart(const D3DXVECTOR3& p)
{
    m_Start = m_Current = m_SegmentStart = m_SegmentEnd = p;
    m_fElapsed = m_fDuration;
}

void EasedMover::SetEnd(const D3DXVECTOR3& p)
{
    m_End = p;
    m_Current = m_SegmentStart = m_SegmentEnd = m_Start;
    m_fElapsed = m_fDuration;
}

void EasedMover::Go()
{
    // Already there or already on the way: a repeated call must not restart the easing. With start
    // and end equal no segment opens and HasArrived stays true.
    if (m_Current == m_End || m_SegmentEnd == m_End)
        return;
    m_SegmentEnd = m_End;
    m_SegmentStart = m_Current;
    m_fElapsed = 0;
}

void EasedMover::Update(float dt)
{
    if (m_Current == m_SegmentEnd)
        return;
    // The clamp makes the last step hit the duration exactly, and the point is then copied from
    // the segment's end, because HasArrived compares for equality. A zero duration takes that
    // branch too and so avoids the division.
    m_fElapsed = std::min(m_fElapsed + dt, m_fDuration);
    if (m_fElapsed != m_fDuration) {
        // Half a cosine wave: of 15 seconds, 3.75 give e = 0.146, 7.5 give 0.5 and 11.25 give
        // 0.854, so the point starts and stops softly.
        const float e = (std::cos((1 - m_fElapsed / m_fDuration) * -3.14159265f) + 1) / 2;
        m_Current = m_SegmentStart + (m_SegmentEnd - m_SegmentStart) * e;
    } else {
        m_Current = m_SegmentEnd;
    }
}

// ---- Filing -----------------------------------------------------------------

namespace {

// A whole decimal number that fits an int, read without exceptions (names
// come from packs).
bool ParseCount(const std::string& text, int* out)
{
    // INT_MAX has ten digits, so a longer text is refused before the sum could overflow the long
    // long. An empty field, a sign or another non-digit fails too, and out is then left untouched.
    if (text.empty() || text.size() > 10)
        return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}

std::string GroupName(const std::string& cameraName)
{
    // Keeps the group part: "Camera_d03_01" becomes "Camera_d03", the form AddCameraLink stores. A
    // shorter name is padded with zero characters and so equals no link.
    std::string name = cameraName;
    name.resize(10, '\0');
    return name;
}

}  // namespace

CameraDirector::CameraDirector()
{
    // Each item equals its index. Add resets the last index, so it is set after both: mode 0 then
    // counts as just used, and the first draw gives 1, an animated camera.
    m_ModeChooser.Add(0);
    m_ModeChooser.Add(1);
    m_ModeChooser.SetLastIndex(0);
}

void CameraDirector::AddCamera(Camera* camera, Object* target)
{
    if (!camera)
        return;
    const std::string& name = camera->GetName();
    const std::string kind = name.substr(0, 8);
    if (kind == "Camera_d") {
        m_Pairs.Add({camera, target});
    } else if (kind == "Camera_t") {
        // "Camera_t01_20_03" asks for 20 seconds: an animation ending at 10000 ms gets speed 10 /
        // 20 = 0.5, and Update later holds it for 10 / 0.5 = 20 seconds.
        float speed = 1.0f;
        static const std::regex pattern("Camera_t\\d+_(\\d+)_\\d+", std::regex::ECMAScript);
        std::smatch match;
        int seconds = 0;
        const uint32_t end = camera->GetAnimationEnd();
        // A zero or oversized field, or an animation that ends at once,
        // plays at its own pace.
        if (std::regex_match(name, match, pattern) && ParseCount(match[1].str(), &seconds) && seconds > 0 && end > 0)
            speed = static_cast<float>(end) * 0.001f / static_cast<float>(seconds);
        m_AnimatedCameras.Add({camera, speed});
    } else if (kind == "Camera_c") {
        m_StaticCameras.Add(camera);
    }
}

void CameraDirector::SetMainCamera(Camera* camera)
{
    m_pMainCamera = m_pActiveCamera = camera;
}

void CameraDirector::AddCameraLink(int a, int b)
{
    m_Links.emplace_back(FormatString("Camera_d%02i", a), FormatString("Camera_d%02i", b));
}

void CameraDirector::AddSceneCameras(const Scene& scene)
{
    // Numbering must have no gaps: the first group without a complete pair ends the search, and
    // its animated cameras are not filed either. Within a group the first missing number ends the
    // list.
    for (int g = 1;; ++g) {
        bool any = false;
        for (int n = 1;; ++n) {
            Camera* camera = scene.GetCamera(FormatString("Camera_d%02i_%02i", g, n));
            Object* dummy = scene.GetObject(FormatString("Camera_dummy%02i_%02i", g, n), 3);
            if (!camera || !dummy)
                break;
            AddCamera(camera, dummy);
            any = true;
        }
        if (!any)
            break;
        for (int n = 1;; ++n) {
            const std::string pattern = FormatString("Camera_t%02i_(.*)_%02i", g, n);
            Camera* found = nullptr;
            for (const auto& [name, object] : scene.GetRegistry())
                if (object->GetType() == 2 && SceneNameMatches(pattern, name)) {
                    found = static_cast<Camera*>(object);
                    break;
                }
            if (!found)
                break;
            AddCamera(found, nullptr);
        }
    }
    if (Camera* main = scene.GetCamera("MainCamera01"))
        SetMainCamera(main);
}

void CameraDirector::ReadSettings(TuningControl& tuning)
{
    // Only the setting of the mode in use is read, so UseDistanceInterpolation has to come before
    // this call. The floor of 1 also keeps the speed from being a zero divisor in SetupFlight.
    if (m_nInterpolationMode == 0) {
        const float time = *tuning.GetValuePtr("Camera.InterpolationTime", 15);
        m_fInterpolationTime = time < 1 ? 1.0f : time;
    } else {
        const float speed = *tuning.GetValuePtr("Camera.InterpolationSpeed", 10);
        m_fInterpolationSpeed = speed < 1 ? 1.0f : speed;
    }
    const float waitMin = *tuning.GetValuePtr("Camera.WaitInPositionMin", 5);
    const float waitMax = *tuning.GetValuePtr("Camera.WaitInPositionMax", 10);
    m_fWaitMin = waitMin < 0.1f ? 0.1f : waitMin;
    m_fWaitMax = waitMax < 0.2f ? 0.2f : waitMax;
    m_bTestEnable = *tuning.GetValuePtr("Camera.Test.Enable", 0) > 0.5f;
    m_nTestFromGroup = static_cast<int>(*tuning.GetValuePtr("Camera.Test.From_Group", 0));
    m_nTestFromCamera = static_cast<int>(*tuning.GetValuePtr("Camera.Test.From_Camera", 0));
    m_nTestToGroup = static_cast<int>(*tuning.GetValuePtr("Camera.Test.To_Group", 0));
    m_nTestToCamera = static_cast<int>(*tuning.GetValuePtr("Camera.Test.To_Camera", 0));
    m_bTestOutputNames = *tuning.GetValuePtr("Camera.Test.OutpuCameraNames", 0) > 0.5f;
    m_fBlackTime = *tuning.GetValuePtr("Camera.BlackTime", 1.5f);
    m_nShotsInRowMin = static_cast<int>(*tuning.GetValuePtr("Camera.StaticCamerasInRowMin", 3));
    m_nShotsInRowMax = static_cast<int>(*tuning.GetValuePtr("Camera.StaticCamerasInRowMax", 3));
    // A maximum below the minimum would make the run length's modulus zero
    // or negative.
    m_nShotsInRowMax = std::max(m_nShotsInRowMax, m_nShotsInRowMin);
}

// ---- Choices ----------------------------------------------------------------

bool CameraDirector::AreLinked(const Camera* a, const Camera* b) const
{
    if (!a || !b)
        return false;
    const std::string first = GroupName(a->GetName()), second = GroupName(b->GetName());
    for (const auto& link : m_Links)
        if ((link.first == first && link.second == second) || (link.first == second && link.second == first))
            return true;
    return false;
}

CameraDirector::Pair CameraDirector::ChoosePair(const Camera* from)
{
    if (m_Pairs.Empty())
        return m_Pairs.Choose();
    // At most one try per pair, so a camera linked to all the others cannot loop for ever; after
    // that a linked pair is accepted. Rejected draws still count as uses in the picker.
    for (size_t attempt = 0; attempt < m_Pairs.Size(); ++attempt) {
        const Pair& p = m_Pairs.Choose();
        if (!from || !AreLinked(from, p.camera))
            return p;
    }
    return m_Pairs.Choose();
}

int CameraDirector::ChooseMode()
{
    // With two modes and no immediate repeat, the picker simply alternates: 1, 0, 1 and so on.
    const int mode = m_ModeChooser.Choose();
    // Without an animated camera there is nothing to cut to.
    return m_AnimatedCameras.Empty() ? 0 : mode;
}

void CameraDirector::ChooseRunLength()
{
    // Both limits are included: 2 and 4 give a span of 3 and a target of 2, 3 or 4.
    const int span = std::max(m_nShotsInRowMax - m_nShotsInRowMin, 0) + 1;
    m_nShotsInRowTarget = m_nShotsInRowMin + std::rand() % span;
}

// ---- Flights ----------------------------------------------------------------

namespace {

D3DXVECTOR3 WorldPositionOf(const Object* node)
{
    return node ? *node->GetWorldPosition() : D3DXVECTOR3(0, 0, 0);
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

}  // namespace

void CameraDirector::SetupFlight()
{
    const D3DXVECTOR3 fromEye = WorldPositionOf(m_FromPair.camera), toEye = WorldPositionOf(m_ToPair.camera);
    const D3DXVECTOR3 fromAt = WorldPositionOf(m_FromPair.target), toAt = WorldPositionOf(m_ToPair.target);
    float time = m_fInterpolationTime;
    if (m_nInterpolationMode == 1) {
        // The longer of the two paths sets one time for both movers, so eye and aim arrive
        // together: 200 and 50 units at speed 10 take 20 seconds.
        const float d = std::max(Distance(fromEye, toEye), Distance(fromAt, toAt));
        time = std::max(1.0f, d / m_fInterpolationSpeed);
    }
    // Go must come last, since each of the other three calls puts the mover back to rest at its
    // start.
    m_PositionMover.SetDuration(time);
    m_TargetMover.SetDuration(time);
    m_PositionMover.SetStart(fromEye);
    m_PositionMover.SetEnd(toEye);
    m_PositionMover.Go();
    m_TargetMover.SetStart(fromAt);
    m_TargetMover.SetEnd(toAt);
    m_TargetMover.Go();
}

void CameraDirector::PlaceMainCamera()
{
    if (!m_pMainCamera)
        return;
    m_pMainCamera->SetPosition(m_PositionMover.GetCurrent());
    m_pMainCamera->SetTargetPoint(&m_TargetMover.GetCurrent().x);
}

void CameraDirector::Start()
{
    m_FromPair = m_Pairs.Choose();
    m_ToPair = ChoosePair(m_FromPair.camera);
    SetupFlight();
    m_fWaitRemaining = RandomRange(m_fWaitMin, m_fWaitMax);
    m_fShotElapsed = 0;
    m_pActiveCamera = m_pMainCamera;
    PlaceMainCamera();
    m_nCurrentMode = m_nPreviousMode = m_nNextMode = 0;
    m_nShotsInRow = 1;
    ChooseRunLength();
}

void CameraDirector::Update(float dt)
{
    if (m_fWaitRemaining > 0) {
        m_fWaitRemaining -= dt;
        m_fShotElapsed += dt;
        return;
    }
    if (m_nNextMode == 1) {
        const Animated& shot = m_AnimatedCameras.Choose();
        if (shot.camera) {
            m_nPreviousMode = m_nCurrentMode;
            m_nCurrentMode = 1;
            m_pActiveCamera = shot.camera;
            const uint32_t end = shot.camera->GetAnimationEnd();
            shot.camera->StartMatrixAnimation(0, end, 0, shot.speed, 1, true, false);
            m_fWaitRemaining = static_cast<float>(end) * 0.001f / shot.speed;
            m_fShotElapsed = 0;
            // Chosen as the shot starts, because GetBrightness needs the next mode to fade out
            // before the cut.
            m_nNextMode = ChooseMode();
            return;
        }
        m_nNextMode = 0;
    }
    m_TargetMover.Update(dt);
    m_PositionMover.Update(dt);
    // Still flying. After an animated shot the active camera differs from the main one, so the
    // code goes straight on to a new position.
    if ((!m_PositionMover.HasArrived() || !m_TargetMover.HasArrived()) && m_pActiveCamera == m_pMainCamera) {
        PlaceMainCamera();
        return;
    }
    m_FromPair = m_ToPair;
    m_nPreviousMode = m_nCurrentMode;
    m_nCurrentMode = m_nNextMode;
    // With a target of 3, Start counts the first position and two arrivals make 3; that third
    // position is held, and the next Update cuts to an animated camera if mode 1 was drawn.
    if (++m_nShotsInRow >= m_nShotsInRowTarget) {
        m_nNextMode = ChooseMode();
        ChooseRunLength();
        m_nShotsInRow = 0;
    }
    if (m_nNextMode == 0) {
        if (m_pActiveCamera != m_pMainCamera)
            m_FromPair = ChoosePair(nullptr);  // back from an animated camera: a cut to a fresh pair
        m_ToPair = ChoosePair(m_FromPair.camera);
        SetupFlight();
    }
    m_fWaitRemaining = RandomRange(m_fWaitMin, m_fWaitMax);
    m_fShotElapsed = 0;
    m_pActiveCamera = m_pMainCamera;
    // The arrival step skipped this above, so the exact end position, or the fresh pair's start
    // after a cut, is set here.
    PlaceMainCamera();
}

float CameraDirector::GetBrightness() const
{
    const float b = m_fBlackTime;
    if (b <= 0)
        return 1.0f;
    float x;
    // Rises after a cut and falls before one. Both tests need a mode other than 0 on one side, so
    // going from one pair camera to another causes no fade.
    if (b > m_fShotElapsed && (m_nPreviousMode != 0 || m_nCurrentMode != 0))
        x = m_fShotElapsed;
    else if (b > m_fWaitRemaining && (m_nCurrentMode != 0 || m_nNextMode != 0))
        x = m_fWaitRemaining;
    else
        return 1.0f;
    // The hold can end slightly below zero: -0.01 becomes 0 and gives black. With a black time of
    // 1.5, x = 0.75 gives half brightness.
    x = std::clamp(x, 0.0f, b);
    return (std::cos((1 - x / b) * -3.14159265f) + 1) * 0.5f;
}
