// Feeds bytes to the controlled camera as the content of its state file,
// then restores every view it holds and builds the view matrix of each, for
// the free and for the orbiting camera.
#include <cstddef>
#include <cstdint>

#include "Scene/ControlledCamera.h"
#include "Utils/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = (g_MainLog.SetLineLimit(1000), true);
    (void)limited;
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    camera.ReadStates(data, size);
    CRoundControlledCamera round(false);
    round.ReadStates(data, size);
    for (int k = 0; k < kControlledCameraStates; ++k) {
        camera.RestoreState(k);
        camera.UpdateViewMatrix();
        round.RestoreState(k);
        round.UpdateViewMatrix();
    }
    return 0;
}
