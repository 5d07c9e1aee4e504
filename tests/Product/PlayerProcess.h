// Players as processes of their own: each with its own registry and log
// folder, headless on the null backend unless a test asks for more. The
// named objects of one test are shared by its players and the test itself
// (as between real programs) in an object folder of the test's own, so that
// tests running side by side never see each other's instances.
#pragma once
#include "platform/user/Support.h"
#include "support/Guard.h"

#include <platform_process.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A text value under HKLM that a player finds in its registry.
struct RegistryValue {
    std::string key;
    std::string name;
    std::string text;
};
inline const std::string kMakerKey = "Software\\Fernwold";
inline const std::string kSettingsKey = "Software\\Fernwold\\Tarnhollow 3D Screensaver";

struct Player {
    std::string name;
    std::filesystem::path logs;
    PROCESS_INFORMATION info{};
};

class PlayerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = std::filesystem::temp_directory_path() /
                 ("player-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "objects");
        setenv("W32_OBJECTS_DIR", (m_root / "objects").c_str(), 1);
        unsetenv("DISPLAY");
    }
    void TearDown() override
    {
        // A player that a failed test left running does not outlive it.
        for (HANDLE h : m_started) {
            if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
                TerminateProcess(h, 9);
                WaitForSingleObject(h, 10000);
            }
            CloseHandle(h);
        }
        unsetenv("W32_OBJECTS_DIR");
        std::filesystem::remove_all(m_root);
    }

    // A copy of the player program in the test's folder: a test whose
    // player ends other copies of its own file ends only its own players.
    std::string PrivateProgram()
    {
        const std::filesystem::path copy = m_root / "bin" / std::filesystem::path(TARN_PLAYER_PATH).filename();
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(TARN_PLAYER_PATH, copy, std::filesystem::copy_options::overwrite_existing);
        return copy.string();
    }

    // Starts the player with arguments; the environment is this process's
    // with its own registry (logs in their own folder), DISPLAY removed and
    // the drawing backend named.
    Player Start(const std::string& name, const std::vector<std::string>& args = {}, const char* backend = "null",
                 const std::string& program = TARN_PLAYER_PATH,
                 const std::vector<RegistryValue>& values = {},
                 const std::vector<std::string>& childEnvironment = {})
    {
        Player p;
        p.name = name;
        p.logs = m_root / name;
        std::filesystem::create_directories(p.logs / "registry");
        setenv("W32_REGISTRY_DIR", (p.logs / "registry").c_str(), 1);
        WriteValue({kMakerKey, "LogsRootDir", p.logs.string()});
        for (const RegistryValue& value : values)
            WriteValue(value);
        setenv("TARN_D3D9_BACKEND", backend, 1);
        // Variables for the player alone (W32_RECORD_STARTS would turn this
        // very start into a recorded one) go through env, which execs it.
        std::vector<std::string> argv;
        if (!childEnvironment.empty()) {
            argv.push_back("/usr/bin/env");
            argv.insert(argv.end(), childEnvironment.begin(), childEnvironment.end());
        }
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        std::string line = platform_process::JoinCommandLine(argv);
        STARTUPINFOA si{};
        EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   p.logs.string().c_str(), &si, &p.info));
        unsetenv("W32_REGISTRY_DIR");
        unsetenv("TARN_D3D9_BACKEND");
        HANDLE own = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.info.dwProcessId);
        if (own)
            m_started.push_back(own);
        return p;
    }
    // The exit code once the player has ended (a guard against hangs, not a
    // speed limit: a loaded machine draws the village slowly).
    static DWORD Finish(Player& p, DWORD milliseconds = 30000)
    {
        EXPECT_EQ(WaitForSingleObject(p.info.hProcess, DWORD(testguard::Milliseconds(milliseconds))),
                  static_cast<DWORD>(WAIT_OBJECT_0))
            << p.name;
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(p.info.hProcess, &code);
        CloseHandle(p.info.hProcess);
        CloseHandle(p.info.hThread);
        p.info.hProcess = p.info.hThread = nullptr;
        return code;
    }
    // The exit code once a player that works through a fixed number of
    // frames has ended. Its pace is the machine's, and a loaded machine takes
    // many times as long, so this guards against a hang alone: a player that,
    // with its helper processes, used no CPU time for `quietSeconds` (a
    // frame always computes; a deadlock waits). Its failure says how much
    // they had used and what the log said last.
    static DWORD FinishWork(Player& p, int quietSeconds = 60)
    {
        using Clock = std::chrono::steady_clock;
        const auto quiet = std::chrono::seconds(testguard::Seconds(quietSeconds));
        long long used = -1;
        auto lastWork = Clock::now();
        while (WaitForSingleObject(p.info.hProcess, 200) != WAIT_OBJECT_0) {
            const long long now = CpuTicks(pid_t(p.info.dwProcessId));
            if (now != used) {
                used = now;
                lastWork = Clock::now();
            } else if (Clock::now() - lastWork > quiet) {
                const std::string log = Log(p);
                const size_t end = log.find_last_not_of('\n');
                const size_t start = end == std::string::npos ? 0 : log.rfind('\n', end);
                ADD_FAILURE() << p.name << " and its helpers used no CPU time for " << quiet.count() << " s, "
                              << double(used) / double(sysconf(_SC_CLK_TCK)) << " s in all; its log ends with: "
                              << log.substr(start == std::string::npos ? 0 : start + 1);
                return STILL_ACTIVE;
            }
        }
        return Finish(p, 0);
    }
    // User and system time in clock ticks of a process and of the children
    // it has running (the shader compilers' helper processes work while the
    // player waits for them), -1 once it is gone.
    static long long CpuTicks(pid_t pid)
    {
        auto ticks = [](const std::vector<std::string>& fields) {
            return fields.size() > 15 ? std::stoll(fields[14]) + std::stoll(fields[15]) : 0;
        };
        const std::vector<std::string> own = StatFields(pid);
        if (own.size() <= 15)
            return -1;
        long long sum = ticks(own);
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::vector<std::string> fields = StatFields(pid_t(std::stoi(name)));
            if (fields.size() > 4 && fields[4] == std::to_string(pid))
                sum += ticks(fields);
        }
        return sum;
    }
    // Waits until a process shows `wanted` as its state (a stop is not
    // immediate for every thread); the state last seen in `seen`.
    static bool WaitForState(pid_t pid, char wanted, char& seen)
    {
        for (int i = 0; i < testguard::Seconds(30) * 20; ++i) {
            const std::vector<std::string> fields = StatFields(pid);
            seen = fields.size() > 3 ? fields[3][0] : '?';
            if (seen == wanted)
                return true;
            Sleep(50);
        }
        return false;
    }
    // The fields of /proc/<pid>/stat numbered as proc(5) numbers them (the
    // command's name, which may hold spaces, left out), none once it is gone.
    static std::vector<std::string> StatFields(pid_t pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t nameEnd = line.rfind(')');
        if (nameEnd == std::string::npos)
            return {};
        std::vector<std::string> fields = {"", line.substr(0, line.find(' ')), ""};
        std::istringstream rest(line.substr(nameEnd + 1));
        for (std::string field; rest >> field;)
            fields.push_back(field);
        return fields;
    }
    static std::string Log(const Player& p)
    {
        std::ifstream in(p.logs / "Tarnhollow.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // True once the player drew its first frame (its log says so); false
    // at once when it ended first. The guard is against a hang only: on a
    // loaded two-core machine a start took over ninety seconds.
    static bool WaitForFirstFrame(const Player& p, int seconds = 300)
    {
        for (int i = 0; i < testguard::Seconds(seconds) * 20; ++i) {
            if (Log(p).find("Total video memory used: ") != std::string::npos)
                return true;
            if (WaitForSingleObject(p.info.hProcess, 0) == WAIT_OBJECT_0)
                return false;
            Sleep(50);
        }
        return false;
    }

    std::filesystem::path m_root;
    std::vector<HANDLE> m_started;

private:
    static void WriteValue(const RegistryValue& value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, value.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, value.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()),
                       static_cast<DWORD>(value.text.size() + 1));
        RegCloseKey(key);
    }
};
