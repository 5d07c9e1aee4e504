// Program binaries on disk.
#include "gl/programcache.h"

#include "gl/shaders.h"

#include <d3d9_test.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace d3d9gl {

namespace {

// Turns a pair of GLSL sources into a linked GL program, from a saved driver binary when one loads
// and otherwise by compiling. The sources, attribute bindings and driver strings are hashed into a
// file name; a hit returns early, while a miss compiles, links and then writes the binary for the
// next run. These two counters record which path each call took, and the test hook at the end
// reads them. The calls need a current GL context.
std::atomic<unsigned> g_loaded{0}, g_compiled{0};

// Takes the running hash, so calls chain: hashing "ab" then "c" equals hashing "abc", and callers
// must add their own separators. The multiplication wraps modulo 2^64.
uint64_t Fnv1a(uint64_t hash, const std::string& text)
{
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// An empty path means no disk cache, which the caller tests before reading or writing. Variables
// set to an empty string count as unset.
std::filesystem::path CacheDirectory()
{
    const char* off = std::getenv("TARN_GL_PROGRAM_CACHE");
    if (off && std::string(off) == "0")
        return {};
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path base;
    if (xdg && *xdg)
        base = xdg;
    else if (home && *home)
        base = std::filesystem::path(home) / ".cache";
    else
        return {};
    return base / "d3d9gl";
}

// Serves both paths, since glProgramBinary sets the link status just as glLinkProgram does.
bool Linked(GLuint program)
{
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    return ok != 0;
}

}  // namespace

GLuint LinkCachedProgram(const std::string& vertexSource, const std::string& pixelSource,
                         const AttributeBindings& attributes)
{
    uint64_t hash = Fnv1a(1469598103934665603ull, vertexSource);
    // The zero byte marks where the vertex source ends: without it "ab" + "c" and "a" + "bc" would
    // share a key.
    hash = Fnv1a(hash, std::string(1, '\0') + pixelSource);
    for (const auto& [location, name] : attributes)
        hash = Fnv1a(hash, std::to_string(location) + "=" + name + ";");
    // The driver's identity is part of the key: binaries fit one driver only.
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    hash = Fnv1a(hash, std::string(renderer ? renderer : "") + "|" + (version ? version : ""));
    char name[32];
    // 16 hex digits, ".bin" and the terminator take 21 of the 32 bytes.
    snprintf(name, sizeof name, "%016llx.bin", static_cast<unsigned long long>(hash));
    const std::filesystem::path dir = CacheDirectory();
    const std::filesystem::path file = dir.empty() ? std::filesystem::path() : dir / name;

    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file holds the binary format enum, then the driver's bytes. A missing file reads as
        // empty and fails this test too.
        if (data.size() > sizeof(GLenum)) {
            GLenum format;
            std::memcpy(&format, data.data(), sizeof format);
            GLuint program = glCreateProgram();
            glProgramBinary(program, format, data.data() + sizeof format, GLsizei(data.size() - sizeof format));
            if (Linked(program)) {
                ++g_loaded;
                return program;
            }
            glDeleteProgram(program);  // stale or foreign: compile again below
        }
    }

    // Counted before compiling, so sources that fail count as well.
    ++g_compiled;
    GLuint vs = CompileShaderStage(GL_VERTEX_SHADER, vertexSource);
    GLuint ps = CompileShaderStage(GL_FRAGMENT_SHADER, pixelSource);
    GLuint program = 0;
    if (vs && ps) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, ps);
        // Bindings and the retrievable hint take effect at link time, so both must precede
        // glLinkProgram.
        for (const auto& [location, attribute] : attributes)
            glBindAttribLocation(program, location, attribute.c_str());
        if (!file.empty())
            glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
        glLinkProgram(program);
        // Linked, the program needs its shaders no more: detached (and
        // deleted below) they go at once, with the compiler's copy of them,
        // rather than with the program.
        glDetachShader(program, vs);
        glDetachShader(program, ps);
        if (!Linked(program)) {
            char log[4096];
            glGetProgramInfoLog(program, sizeof log, nullptr, log);
            fprintf(stderr, "gl backend: program does not link:\n%s\n", log);
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (vs)
        glDeleteShader(vs);
    if (ps)
        glDeleteShader(ps);
    // Failing to create the directory or rename the file costs only the cache entry; the program
    // is still returned.
    if (program && !file.empty()) {
        GLint length = 0;
        glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
        if (length > 0) {
            std::vector<char> data(sizeof(GLenum) + size_t(length));
            GLenum format = 0;
            GLsizei written = 0;
            glGetProgramBinary(program, length, &written, &format, data.data() + sizeof format);
            std::memcpy(data.data(), &format, sizeof format);
            // Written under a temporary name and renamed, so that a reader
            // never sees half a file.
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            // The process id keeps two processes saving the same program off each other's
            // temporary file.
            const std::filesystem::path temp = file.string() + "." + std::to_string(getpid()) + ".tmp";
            {
                // The inner scope closes the stream, flushing it before the rename.
                std::ofstream out(temp, std::ios::binary);
                out.write(data.data(), std::streamsize(sizeof format + size_t(written)));
            }
            std::filesystem::rename(temp, file, ec);
            if (ec)
                std::filesystem::remove(temp, ec);
        }
    }
    return program;
}

}  // namespace d3d9gl

// Each counter is loaded on its own, so the pair is no single snapshot while another thread links.
d3d9_test::ProgramSetUps d3d9_test::CountProgramSetUps()
{
    return {d3d9gl::g_loaded.load(), d3d9gl::g_compiled.load()};
}
