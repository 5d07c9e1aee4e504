// Unit script error reports and script files from storage.
#include "Units/UnitController.h"

#include "Lua/LuaTypeBinding.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"

#include <climits>
#include <cstring>

long long UnitController::FindErrorLine(const std::string& message)
{
    // What ".*:(\d+):.*" matched against the whole message gives, found by a
    // plain scan: '.' crosses no line break, and the greedy head takes the
    // rightmost ":digits:".
    if (message.find_first_of("\r\n") != std::string::npos)
        return -1;
    for (size_t end = message.rfind(':'); end != std::string::npos && end > 0; end = message.rfind(':', end - 1)) {
        size_t start = end;
        while (start > 0 && message[start - 1] >= '0' && message[start - 1] <= '9')
            --start;
        if (start == end || start == 0 || message[start - 1] != ':')
            continue;
        long long value = 0;
        for (size_t i = start; i < end; ++i) {
            value = value * 10 + (message[i] - '0');
            if (value > INT_MAX)
                return -1;
        }
        return value;
    }
    return -1;
}

void UnitController::ReportLuaError(const std::string& scriptName, const std::string& scriptText,
                                    const std::string& message)
{
    LogPrint(&g_MainLog, "[%s] %s\n", scriptName.c_str(), message.c_str());
    const long long line = FindErrorLine(message);
    if (line < 0)
        return;
    const size_t colon = message.rfind(':');
    const std::string tail = colon == std::string::npos ? message : message.substr(colon + 1);
    // Start offsets of the lines, split at "\r\n".
    std::vector<size_t> starts{0};
    for (size_t at = scriptText.find("\r\n"); at != std::string::npos && starts.size() <= static_cast<size_t>(line) + 2;
         at = scriptText.find("\r\n", at + 2))
        starts.push_back(at + 2);
    for (long long i = line - 2; i <= line + 2; ++i) {
        if (i < 1)
            continue;
        std::string text;
        const size_t index = static_cast<size_t>(i - 1);
        if (index < starts.size()) {
            const size_t begin = starts[index];
            const size_t end = index + 1 < starts.size() ? starts[index + 1] - 2 : scriptText.find("\r\n", begin);
            text = scriptText.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            // The stored text ends in a zero byte.
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
        }
        const std::string marker = i == line ? " <<<---" + tail : std::string();
        LogPrint(&g_MainLog, "%u: %s%s\n", static_cast<unsigned>(i), text.c_str(), marker.c_str());
    }
}

bool UnitController::RunLuaFiles(lua_State* L, const char* fileName, std::vector<char>* text)
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(fileName);
    if (!file) {
        LogPrint(&g_MainLog, "Error at UnitController::RunLuaFiles failed to open file '%s'\n", fileName);
        return false;
    }
    std::vector<char> buffer(static_cast<size_t>(file->GetSize()) + 1, '\0');
    if (buffer.size() > 1)
        file->Read(buffer.data(), static_cast<uint32_t>(buffer.size() - 1));
    storage->CloseFile(file);
    if (text)
        *text = buffer;
    if (luaL_loadstring(L, buffer.data()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        ReportLuaError(fileName, std::string(buffer.data(), buffer.size() - 1), LuaErrorText(L));
        return false;
    }
    return true;
}
