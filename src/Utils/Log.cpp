// The process log.
#include "Utils/Log.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>

const char* const kLogSuspendedWarning = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

namespace {

// Leaves room for the longest message, 14,997 characters, and its terminator.
constexpr size_t kMessageBufferSize = 15000;
constexpr size_t kMessageMax = 14997;  // longer messages are cut here

// One lock for every log: LogPrint shares one message buffer between all
// logs, and a message passes formatting, stamping and Write as one step.
std::recursive_mutex& LogMutex()
{
    // Recursive because LogPrint holds it while calling Write, which locks it again, as does
    // AppendText below that.
    static std::recursive_mutex mutex;
    return mutex;
}

char g_MessageBuffer[kMessageBufferSize];

}  // namespace

CLogFile g_MainLog;
// Must follow g_MainLog, whose address it takes; globals within one file are constructed in order.
CExternLog g_ExternLog(&g_MainLog);

CLogFile::~CLogFile()
{
    if (m_pFile)
        std::fclose(m_pFile);
}

bool CLogFile::Open(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(LogMutex());
    // The new file is opened before the old one is closed, so a failed open leaves the current log
    // in use.
    FILE* file = w32_fopen(path, "w+");
    if (!file)
        return false;
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = file;
    m_bOpen = true;
    // Text kept while no file was open goes in ahead of anything logged later.
    if (!m_Kept.empty()) {
        std::fwrite(m_Kept.data(), 1, m_Kept.size(), m_pFile);
        std::fflush(m_pFile);
        m_Kept.clear();
    }
    std::unique_ptr<char[]> full(new char[65535]);
    const DWORD n = GetFullPathNameA(path, 65535, full.get(), nullptr);
    // A return of 65535 or more is the size that would have been needed, not a length written;
    // then, as on failure, the path is kept as given.
    m_Name = (n == 0 || n >= 65535) ? std::string(path) : std::string(full.get(), n);
    return true;
}

bool CLogFile::Close()
{
    std::lock_guard<std::recursive_mutex> lock(LogMutex());
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_bOpen = false;
    return true;
}

std::string CLogFile::GetText()
{
    std::lock_guard<std::recursive_mutex> lock(LogMutex());
    return m_Text;
}

void CLogFile::AppendText(const char* text)
{
    std::lock_guard<std::recursive_mutex> lock(LogMutex());
    // The in-memory text grows whether or not a file is open. m_Kept takes only what
    // PrintKeptForFile sends while there is none.
    m_Text += text;
    if (m_bOpen && m_pFile) {
        std::fwrite(text, 1, std::strlen(text), m_pFile);
        std::fflush(m_pFile);
    } else if (m_bKeeping) {
        m_Kept += text;
    }
}

void CLogFile::PrintKeptForFile(const char* text)
{
    std::lock_guard<std::recursive_mutex> lock(LogMutex());
    // The lock is held across the call, so another thread's message cannot be kept by accident
    // while the flag is set.
    m_bKeeping = true;
    LogPrint(this, "%s", text);
    m_bKeeping = false;
}

bool CLogFile::Write(const char* text)
{
    std::lock_guard<std::recursive_mutex> lock(LogMutex());
    // The limit counts calls, not line feeds; a negative one never runs out. With a limit of 2,
    // the second message is followed by the warning, and the third goes to m_Recent, which drops
    // its oldest entry when full.
    if (m_nLineLimit != 0) {
        AppendText(text);
        if (m_nLineLimit > 0 && --m_nLineLimit == 0)
            AppendText(kLogSuspendedWarning);
    } else {
        if (static_cast<int>(m_Recent.size()) >= m_nRecentCapacity)
            m_Recent.pop_front();
        m_Recent.emplace_back(text);
    }
    return true;
}

void CLogFile::SetLineLimit(int n)
{
    std::lock_guard<std::recursive_mutex> lock(LogMutex());
    m_nLineLimit = n;
    // Only -1 replays the withheld messages, oldest first. AppendText is called directly, so they
    // are not counted or withheld again.
    if (n == -1) {
        while (!m_Recent.empty()) {
            AppendText(m_Recent.front().c_str());
            m_Recent.pop_front();
        }
    }
}

void CExternLog::Print(int, int, int, const char* text)
{
    SYSTEMTIME unused;
    GetLocalTime(&unused);
    // The text is data, never a format.
    LogPrint(m_pTarget, "%s", text ? text : "");
}

bool LogPrint(CLog* log, const char* format, ...)
{
    if (!log || !format)
        return false;
    std::lock_guard<std::recursive_mutex> lock(LogMutex());

    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(g_MessageBuffer, kMessageMax + 1, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    // vsnprintf returns the length the whole message would have had: for 20,000 characters n is
    // 20000, but only 14,997 are in the buffer.
    const size_t len = std::min(static_cast<size_t>(n), kMessageMax);
    g_MessageBuffer[len] = 0;

    SYSTEMTIME st;
    GetLocalTime(&st);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u:%04u - ", st.wHour, st.wMinute, st.wSecond,
                  st.wMilliseconds);

    // Built in a growing string: every inner line feed adds a stamp, so the
    // stamped text may be longer than the message buffer.
    std::string stamped;
    stamped.reserve(len + 64);
    // The flag carries over between calls, so "a" followed by "b\n" makes one line with one stamp.
    if (log->m_bLineStart)
        stamped += stamp;
    for (size_t i = 0; i < len; ++i) {
        stamped += g_MessageBuffer[i];
        // A closing line feed adds no stamp; the next message brings its own. "a\nb\n" at a line
        // start thus gets two.
        if (g_MessageBuffer[i] == '\n' && i + 1 < len)
            stamped += stamp;
    }
    // An empty message clears the flag too, since any stamp that was due is already on the line.
    log->m_bLineStart = len > 0 && g_MessageBuffer[len - 1] == '\n';
    return log->Write(stamped.c_str());
}

namespace {

struct RotatingBuffers {
    char* buffers[10];
    RotatingBuffers()
    {
        for (char*& b : buffers) {
            b = new char[kMessageBufferSize];
            b[0] = 0;
        }
    }
    ~RotatingBuffers()
    {
        for (char* b : buffers)
            delete[] b;
    }
};

RotatingBuffers& Rotating()
{
    static RotatingBuffers buffers;  // thread-safe one-time initialisation
    return buffers;
}

int g_RotatingIndex = 0;

}  // namespace

char* GetCurrentRotatingBuffer()
{
    return Rotating().buffers[g_RotatingIndex];
}

int AdvanceRotatingBuffer()
{
    // The result is the position before wrapping: from 9 it returns 10 while the index goes back
    // to 0.
    const int next = g_RotatingIndex + 1;
    g_RotatingIndex = next % 10;
    return next;
}

char* FormatToRotatingBuffer(const char* format, ...)
{
    // The returned text lasts until the tenth later call, which writes to the same buffer again.
    // The caller must copy what it needs longer and must not delete it.
    char* buffer = Rotating().buffers[g_RotatingIndex];
    AdvanceRotatingBuffer();
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, kMessageMax + 1, format, args);
    va_end(args);
    if (n < 0)
        buffer[0] = 0;
    return buffer;
}

std::string GetLogFilePath(const std::string& disableLogging, const std::string& logsRootDir,
                           const std::string& displayName)
{
    if (disableLogging == "1")
        return std::string();
    std::string path;
    if (!logsRootDir.empty()) {
        path = logsRootDir;
        // Only a backslash counts as a separator: the root "D:\Logs" and the name "app" give
        // "D:\Logs\app.log".
        if (path.back() != '\\')
            path += '\\';
    } else {
        char system[MAX_PATH * 4];
        const UINT n = GetSystemDirectoryA(system, sizeof system);
        // A return of 0 is failure, and one of at least the buffer size is the size needed; both
        // leave the directory empty, so the path starts with a backslash alone.
        path = std::string(system, n < sizeof system ? n : 0) + "\\";
    }
    return path + displayName + ".log";
}
