// The process log: LogPrint stamps every line with the local time and hands
// the text to a CLog; CLogFile keeps all text in memory and writes and flushes
// each message to its file; a line budget can suspend logging.
// Thread-safe: the main thread and the sound workers log at once, so every
// LogPrint, Write, AppendText and SetLineLimit runs under one process-wide lock.
#pragma once
#include <cstdio>
#include <deque>
#include <string>

class CLog {
public:
    CLog() = default;
    virtual bool Write(const char* text) = 0;
    virtual bool Close() { return true; }
    virtual std::string GetText() { return std::string(); }
    virtual std::string GetName() { return m_Name; }

    bool m_bLineStart = true;
    bool m_bOpen = false;

protected:
    ~CLog() = default;
    std::string m_Name;
};

class CLogFile : public CLog {
public:
    CLogFile() = default;
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    bool Write(const char* text) override;
    bool Close() override;
    std::string GetText() override;
    virtual void SetLineLimit(int n);

    // Opens (and empties) the file; the name becomes its full path. Text
    // printed with PrintKeptForFile while no file was open is written first.
    bool Open(const char* path);
    void AppendText(const char* text);
    // LogPrint of one text that, when no file is open yet, is also kept
    // for the file that opens next (warnings that come before the log).
    void PrintKeptForFile(const char* text);

private:
    FILE* m_pFile = nullptr;
    std::string m_Text;
    bool m_bKeeping = false;
    std::string m_Kept;  // stamped text for the next file
    int m_nLineLimit = -1;
    int m_nRecentCapacity = 10;
    std::deque<std::string> m_Recent;
};

// A file log that forwards text to another log; never opened itself.
class CExternLog : public CLogFile {
public:
    explicit CExternLog(CLogFile* target) : m_pTarget(target) {}
    // The three leading arguments are not read (the callback form of the caller).
    void Print(int, int, int, const char* text);

private:
    CLogFile* m_pTarget;
};

extern CLogFile g_MainLog;
extern CExternLog g_ExternLog;

bool LogPrint(CLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Ten rotating 15,000-byte buffers for short-lived formatted texts.
char* FormatToRotatingBuffer(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* GetCurrentRotatingBuffer();
int AdvanceRotatingBuffer();

// Where the main log goes: "" when logging is disabled ("1"); else
// LogsRootDir (with a "\" added unless present) or the system directory,
// then the display name and ".log".
std::string GetLogFilePath(const std::string& disableLogging, const std::string& logsRootDir,
                           const std::string& displayName);

// The message that ends a file whose line budget ran out.
extern const char* const kLogSuspendedWarning;
