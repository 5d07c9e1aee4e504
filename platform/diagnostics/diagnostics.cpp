// The platform's diagnostic messages: stderr plus an optional sink.
#include "platform_diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace platform_diagnostics {

namespace {
// Sends printf-style messages to stderr and then to one replaceable sink, and turns arbitrary
// bytes into printable ASCII. The sink pointer is atomic, so it can be swapped while another
// thread reports.
std::atomic<Sink> g_sink{nullptr};
}

void SetSink(Sink sink)
{
    g_sink.store(sink);
}

void Report(const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fputs(text, stderr);
    if (Sink sink = g_sink.load())
        sink(text);
}

std::string Escaped(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Unsigned, so that byte 0xff prints as \xff and not as a sign-extended number.
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace platform_diagnostics
