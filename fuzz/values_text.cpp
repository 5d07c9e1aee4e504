// Fuzz target: any bytes as a values text, in each comment mode, then every
// line of the resulting list walked and the cursor moved across it.
#include "Utils/Log.h"
#include "Utils/TuningControl/TuningControl.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        g_MainLog.SetLineLimit(0);  // keep only the latest messages in memory
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    TuningControl tc;
    const int mode = data[0] % 3;
    tc.LoadFromText(reinterpret_cast<const char*>(data) + 1, size - 1, mode);
    tc.ExpandAll(true);
    const int lines = tc.GetRoot().CountLines();
    for (int i = 0; i < lines; ++i) {
        TuningControl::CLine line = tc.GetRoot().GetLine(i, "");
        if (line.node && line.node->IsLeaf()) {
            auto* leaf = static_cast<TuningControl::CLeaf*>(line.node);
            const int element = line.element < 0 ? 0 : line.element;
            leaf->GetValueText(element);
            leaf->Step(element, 1);
        }
        tc.SelectLine(1);
    }
    tc.NotifyAll();
    return 0;
}
