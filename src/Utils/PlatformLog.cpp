// Sends the platform layer's diagnostic messages (a corrupt registry hive
// set aside, ...) to the main log as well, from the moment the engine is
// loaded; those that come before the log file opens are written to it then.
#include "Utils/Log.h"

#include <platform_diagnostics.h>

namespace {

void ToMainLog(const char* text)
{
    // A hive warning may come before the program opened its log file.
    g_MainLog.PrintKeptForFile(text);
}

struct InstallSink {
    InstallSink() { platform_diagnostics::SetSink(&ToMainLog); }
    ~InstallSink() { platform_diagnostics::SetSink(nullptr); }
} g_installSink;

}  // namespace
