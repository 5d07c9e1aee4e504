// Helpers shared by the assembler and the compiler: error lines in the form
// the effect parser reads, source files and #include resolution.
#pragma once
#include "d3dx9shader.h"

#include <cstdint>
#include <functional>
#include <string>

namespace d3dx9 {

// "file(line,col): error Xcode: text\n" (severity "error" or "warning").
std::string DiagnosticLine(const std::string& file, int line, int col, const char* severity, int code,
                           const std::string& text);

// The text of a source: up to its first NUL, as a C string would end (the
// assembler loops forever on text past a NUL).
std::string SourceText(const char* data, size_t size);

// Reads a whole file through the Windows path rules; false when it cannot be
// read or is larger than maxBytes.
bool ReadWholeFile(const char* path, std::string* out, size_t maxBytes = 64u << 20);

// The directory part of a path ("" for none), with its trailing separator.
std::string DirectoryOf(const std::string& path);

// Length-prefixed blocks, for results that cross a process boundary.
void PutBlock(std::string& out, const void* data, uint32_t size);
bool GetBlock(const std::string& in, size_t* at, std::string* block);

// Runs work() in a child process and hands back the bytes it returned.
// False when the child died, outlived timeoutMs (it is then killed) or could
// not be started: third-party compilers crash or hang on some bad sources,
// and neither may take the program down.
bool RunContained(const std::function<std::string()>& work, std::string* out, int timeoutMs);

// A long-lived child process that answers requests with handler(request):
// forked on the first Call, so it starts from this process's state at that
// time. When it crashes, or the exchange (sending the request included)
// outlives the time limit, it is killed, Call fails, and the next Call forks
// a fresh one. Not thread safe: callers serialise.
class HelperProcess {
public:
    explicit HelperProcess(std::function<std::string(const std::string&)> handler) : m_handler(std::move(handler)) {}
    ~HelperProcess() { Stop(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool Call(const std::string& request, std::string* answer, int timeoutMs = 20000);

private:
    bool Start();
    void Stop();

    std::function<std::string(const std::string&)> m_handler;
    int m_pid = -1;
    int m_fd = -1;
};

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
