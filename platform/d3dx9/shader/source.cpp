// Diagnostics formatting, file reading and #include resolution for shaders.
#include "d3dx9/shader/source.h"

#include "crt.h"

#include <cstdio>
#include <memory>

namespace d3dx9 {

std::string DiagnosticLine(const std::string& file, int line, int col, const char* severity, int code,
                           const std::string& text)
{
    char head[64];
    std::snprintf(head, sizeof head, "(%d,%d): %s X%04d: ", line < 1 ? 1 : line, col < 1 ? 1 : col, severity, code);
    return file + head + text + "\n";
}

bool ReadWholeFile(const char* path, std::string* out, size_t maxBytes)
{
    if (!path || !*path)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> f(w32_fopen(path, "rb"), &std::fclose);
    if (!f)
        return false;
    std::string data;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        if (data.size() + n > maxBytes)
            return false;
        data.append(chunk, n);
    }
    if (std::ferror(f.get()))
        return false;
    *out = std::move(data);
    return true;
}

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IncludeSource::Open(bool system, const char* name, std::string* text) const
{
    if (!name)
        return false;
    if (m_include) {
        LPCVOID data = nullptr;
        UINT bytes = 0;
        if (FAILED(m_include->Open(system ? D3DXINC_SYSTEM : D3DXINC_LOCAL, name, nullptr, &data, &bytes)))
            return false;
        if (data)
            text->assign(static_cast<const char*>(data), bytes);
        else
            text->clear();
        m_include->Close(data);
        return true;
    }
    if (m_baseDir.empty())
        return false;
    return ReadWholeFile((m_baseDir + name).c_str(), text, 16u << 20);
}

}  // namespace d3dx9
