// Messages of the platform layer about outside data it had to refuse or set
// aside (a corrupt registry hive, ...). They always go to stderr; a program
// may add a sink, such as its own log. The sink may be called from any
// thread and must not call back into the platform layer.
#pragma once
#include <string>
#include <string_view>

namespace platform_diagnostics {

using Sink = void (*)(const char* text);
// Replaces the additional sink (null: stderr only).
void SetSink(Sink sink);
// printf-style; the text should end in a line feed.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Bytes from outside (a file's line, a name from the settings) made safe
// to quote in a message: anything but printable ASCII becomes \xNN, so that
// no escape sequence reaches a terminal and no line feed forges a line.
std::string Escaped(std::string_view bytes);

}  // namespace platform_diagnostics
