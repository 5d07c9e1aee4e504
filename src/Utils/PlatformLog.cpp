// Sends the platform layer's diagnostic messages (a corrupt registry hive
// set aside, ...) to the main log as well, from the moment the engine is loaded.
#include "Utils/Log.h"

#include <platform_diagnostics.h>

namespace {

void ToMainLog(const char* text)
{
    LogPrint(&g_MainLog, "%s", text);
}

struct InstallSink {
    InstallSink() { platform_diagnostics::SetSink(&ToMainLog); }
    ~InstallSink() { platform_diagnostics::SetSink(nullptr); }
} g_installSink;

}  // namespace
