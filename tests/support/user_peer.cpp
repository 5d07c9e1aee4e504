// A second process for the window-layer tests: finds windows and posts
// registered messages to them, reports a registered message's number, or
// writes one record straight into a process's message channel (as any local
// process could, whatever its user).
//   user_peer register NAME
//   user_peer post CLASS MESSAGE-NAME WPARAM LPARAM    (prints its pid)
//   user_peer raw PID XID MESSAGE WPARAM LPARAM        (prints its pid)
//   user_peer wallpaper PICTURE [desktop]
//   user_peer look                                     (prints the desktop picture)
//   user_peer embedded-icon
//   user_peer balloon TEXT
// The last changes the desktop as a wallpaper run does (the user's picture,
// style and colour read; style "2", PICTURE and the key colour set) and
// prints "shown"; then, a line at a time on its input, "stop" sets the
// user's values back as that run does and prints "stopped", "start" shows
// PICTURE and the key again and prints "shown", and "end" stops and ends; at
// the end of its input it ends without setting anything back. With
// "desktop" it first looks for the desktop's window, as the player does, so
// that the layer's desktop runs in it.
// "embedded-icon" is a program laid out as the wallpaper is: its main window
// inside a top-level window of another thread (as in the layer's desktop)
// and a notification-area icon of its own; it prints "ready" once the icon
// is in a tray and "WM_CLOSE" when its main window is asked to close, and
// then ends with exit code 5.
// "balloon" adds a notification-area icon (in a tray when there is one; it
// prints "added" or "no tray") and shows TEXT as its balloon, titled
// "Tarnhollow 3D Animated Wallpaper", for 3 s (it prints "modified" or "not
// modified": the icon's answer; the balloon itself may go elsewhere).
// Exit codes: 0 done, 2 no window of the class, 3 the post failed, 4 the
// channel took no record, 1 usage.
#include <platform_process.h>
#include <w32_channel.h>
#include <windows.h>
#include <w32_tray.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <thread>

static const char kUsage[] = "usage: user_peer register NAME | post CLASS MESSAGE WPARAM LPARAM | raw PID XID MESSAGE "
                             "WPARAM LPARAM | wallpaper PICTURE [desktop] | look | embedded-icon | balloon TEXT\n";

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

static LRESULT CALLBACK PeerMainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        printf("WM_CLOSE\n");
        fflush(stdout);
        PostQuitMessage(5);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static int WINAPI EmbeddedWithIcon(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = PeerMainProc;
    wc.hInstance = instance;
    wc.lpszClassName = "PeerMain";
    RegisterClassA(&wc);
    std::promise<HWND> made;
    std::promise<DWORD> hostThread;
    std::thread host([&] {
        hostThread.set_value(GetCurrentThreadId());
        made.set_value(CreateWindowExA(0, "Static", "host", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                       nullptr, nullptr));
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
    });
    const DWORD hostId = hostThread.get_future().get();
    const HWND hostWindow = made.get_future().get();
    const HWND main = CreateWindowExA(0, "PeerMain", "main", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, hostWindow,
                                      nullptr, instance, nullptr);
    NOTIFYICONDATAA icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = main;
    icon.uID = 15;
    icon.uFlags = NIF_MESSAGE | NIF_TIP;
    icon.uCallbackMessage = 2024;
    strcpy(icon.szTip, "peer");
    bool added = false;
    for (int i = 0; i < 200 && main && !added; ++i) {
        added = Shell_NotifyIconA(NIM_ADD, &icon);
        if (!added)
            Sleep(50);
    }
    int code = 2;
    if (added) {
        printf("ready\n");
        fflush(stdout);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        code = int(msg.wParam);
        Shell_NotifyIconA(NIM_DELETE, &icon);
    }
    if (main)
        DestroyWindow(main);
    PostThreadMessageA(hostId, WM_QUIT, 0, 0);
    host.join();
    return code;
}

static int Balloon(const char* text)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PeerOwner";
    RegisterClassA(&wc);
    NOTIFYICONDATAA icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = CreateWindowExA(0, "PeerOwner", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    icon.uID = 15;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = 2024;
    icon.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100));
    strcpy(icon.szTip, "Tarnhollow 3D Animated Wallpaper");
    const bool added = Shell_NotifyIconA(NIM_ADD, &icon);
    printf(added ? "added\n" : "no tray\n");
    NOTIFYICONDATAA balloon = icon;
    balloon.uFlags = NIF_INFO;
    balloon.dwInfoFlags = NIIF_INFO;
    balloon.uTimeout = 3000;
    strcpy(balloon.szInfoTitle, "Tarnhollow 3D Animated Wallpaper");
    snprintf(balloon.szInfo, sizeof balloon.szInfo, "%s", text);
    printf(Shell_NotifyIconA(NIM_MODIFY, &balloon) ? "modified\n" : "not modified\n");
    if (added)
        Shell_NotifyIconA(NIM_DELETE, &icon);
    DestroyWindow(icon.hWnd);
    return 0;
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
    if (argc == 3 && strcmp(argv[1], "balloon") == 0)
        return Balloon(argv[2]);
    if (argc == 2 && strcmp(argv[1], "embedded-icon") == 0)
        return platform_process::RunWinMain(argc, argv, EmbeddedWithIcon);
    fputs(kUsage, stderr);
    return 1;
}
