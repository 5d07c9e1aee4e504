// A second process for the window-layer tests: finds windows and posts
// registered messages to them, reports a registered message's number, or
// writes one record straight into a process's message channel (as any local
// process could, whatever its user).
//   user_peer register NAME
//   user_peer post CLASS MESSAGE-NAME WPARAM LPARAM    (prints its pid)
//   user_peer raw PID XID MESSAGE WPARAM LPARAM        (prints its pid)
//   user_peer wallpaper PICTURE [desktop]
//   user_peer look                                     (prints the desktop picture)
// The last changes the desktop as a wallpaper run does (the user's picture,
// style and colour read; style "2", PICTURE and the key colour set) and
// prints "shown"; then, a line at a time on its input, "stop" sets the
// user's values back as that run does and prints "stopped", "start" shows
// PICTURE and the key again and prints "shown", and "end" stops and ends; at
// the end of its input it ends without setting anything back. With
// "desktop" it first looks for the desktop's window, as the player does, so
// that the layer's desktop runs in it.
// Exit codes: 0 done, 2 no window of the class, 3 the post failed, 4 the
// channel took no record, 1 usage.
#include <w32_channel.h>
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const char kUsage[] = "usage: user_peer register NAME | post CLASS MESSAGE WPARAM LPARAM | raw PID XID MESSAGE "
                             "WPARAM LPARAM | wallpaper PICTURE [desktop] | look\n";

static int Raw(char** argv)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    W32ChannelName(static_cast<DWORD>(strtoul(argv[2], nullptr, 0)), a.sun_path + 1, sizeof a.sun_path - 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strlen(a.sun_path + 1));
    const W32ChannelRecord r{strtoull(argv[3], nullptr, 0), static_cast<uint32_t>(strtoul(argv[4], nullptr, 0)), 0,
                             strtoull(argv[5], nullptr, 0), strtoll(argv[6], nullptr, 0)};
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const bool sent = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0 &&
                      send(fd, &r, sizeof r, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof r);
    if (fd >= 0)
        close(fd);
    printf("%d\n", static_cast<int>(getpid()));
    return sent ? 0 : 4;
}

// The style value: false when absent.
static bool ReadStyle(char* style, DWORD size)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    memset(style, 0, size);
    const bool found = RegQueryValueExA(key, "WallpaperStyle", nullptr, &type, reinterpret_cast<BYTE*>(style), &size) ==
                       ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

static void WriteStyle(const char* style)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    if (style)
        RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(style), DWORD(strlen(style)));
    else
        RegDeleteValueA(key, "WallpaperStyle");
    RegCloseKey(key);
}

static int Wallpaper(char* picture)
{
    char saved[MAX_PATH] = {}, savedStyle[64] = {}, style[64] = {}, now[MAX_PATH] = {};
    if (!SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, saved, 0))
        return 3;
    const COLORREF savedColour = GetSysColor(COLOR_BACKGROUND);
    const bool styleExisted = ReadStyle(savedStyle, sizeof savedStyle - 1);
    const INT element = COLOR_BACKGROUND;
    const COLORREF key = RGB(16, 0, 16);
    for (const char* command = "start";;) {
        if (strcmp(command, "start") == 0) {
            WriteStyle("2");
            if (!SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, picture, SPIF_SENDCHANGE) ||
                !SetSysColors(1, &element, &key))
                return 3;
            printf("shown\n");
        } else {
            // A value another program changed meanwhile stays.
            if (ReadStyle(style, sizeof style - 1) && strcmp(style, "2") == 0)
                WriteStyle(styleExisted ? savedStyle : nullptr);
            SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, now, 0);
            if (strcmp(now, picture) == 0)
                SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, saved, SPIF_SENDCHANGE);
            if (GetSysColor(COLOR_BACKGROUND) == key && !SetSysColors(1, &element, &savedColour))
                return 3;
            if (strcmp(command, "end") == 0)
                return 0;
            printf("stopped\n");
        }
        fflush(stdout);
        static char line[16];
        if (!fgets(line, sizeof line, stdin))
            _exit(0);
        line[strcspn(line, "\n")] = '\0';
        if (strcmp(line, "start") != 0 && strcmp(line, "stop") != 0 && strcmp(line, "end") != 0)
            _exit(0);
        command = line;
    }
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "register") == 0) {
        printf("%u\n", RegisterWindowMessageA(argv[2]));
        return 0;
    }
    if (argc == 7 && strcmp(argv[1], "raw") == 0)
        return Raw(argv);
    if ((argc == 3 || (argc == 4 && strcmp(argv[3], "desktop") == 0)) && strcmp(argv[1], "wallpaper") == 0) {
        if (argc == 4)
            FindWindowA("Progman", nullptr);
        return Wallpaper(argv[2]);
    }
    if (argc == 2 && strcmp(argv[1], "look") == 0) {
        char picture[MAX_PATH] = {};
        if (!SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, picture, 0))
            return 3;
        printf("%s\n", picture);
        return 0;
    }
    if (argc == 6 && strcmp(argv[1], "post") == 0) {
        printf("%d\n", static_cast<int>(getpid()));
        fflush(stdout);
        HWND target = nullptr;
        for (int i = 0; i < 100 && !target; ++i) {
            target = FindWindowA(argv[2], nullptr);
            if (!target)
                Sleep(20);
        }
        if (!target)
            return 2;
        const UINT message = RegisterWindowMessageA(argv[3]);
        const WPARAM wParam = static_cast<WPARAM>(strtoull(argv[4], nullptr, 0));
        const LPARAM lParam = static_cast<LPARAM>(strtoll(argv[5], nullptr, 0));
        return PostMessageA(target, message, wParam, lParam) ? 0 : 3;
    }
    fputs(kUsage, stderr);
    return 1;
}
