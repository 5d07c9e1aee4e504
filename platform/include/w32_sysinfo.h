// Readers of the system's own text files that the layer's system queries
// stand on; apart so that they can be tested and fuzzed on any bytes.
#pragma once
#include <cstddef>
#include <string>

// The PRETTY_NAME value of an os-release file's text (quotes removed);
// empty when there is none.
std::string W32OsReleaseName(const char* text, size_t length);

// A cpufreq value file's text: a decimal kHz figure, an optional line feed.
// False for anything else (empty, signs, blanks, other characters, overflow).
bool W32ParseSysfsKhz(const char* text, size_t length, unsigned long* khz);
