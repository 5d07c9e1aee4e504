// Helpers shared by the assembler and the compiler: error lines in the form
// the effect parser reads, source files and #include resolution.
#pragma once
#include "d3dx9shader.h"

#include <string>

namespace d3dx9 {

// "file(line,col): error Xcode: text\n" (severity "error" or "warning").
std::string DiagnosticLine(const std::string& file, int line, int col, const char* severity, int code,
                           const std::string& text);

// Reads a whole file through the Windows path rules; false when it cannot be
// read or is larger than maxBytes.
bool ReadWholeFile(const char* path, std::string* out, size_t maxBytes = 64u << 20);

// The directory part of a path ("" for none), with its trailing separator.
std::string DirectoryOf(const std::string& path);

// Where #include text comes from: the caller's ID3DXInclude when given,
// otherwise files next to the source file (when there is one). Returns false
// when the file cannot be supplied.
class IncludeSource {
public:
    IncludeSource(LPD3DXINCLUDE include, std::string baseDir) : m_include(include), m_baseDir(std::move(baseDir)) {}
    bool Open(bool system, const char* name, std::string* text) const;

private:
    LPD3DXINCLUDE m_include;
    std::string m_baseDir;
};

}  // namespace d3dx9
