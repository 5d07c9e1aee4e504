// A second process for the window-layer tests: finds windows and posts
// registered messages to them, or reports a registered message's number.
//   user_peer register NAME
//   user_peer post CLASS MESSAGE-NAME WPARAM LPARAM
// Exit codes: 0 done, 2 no window of the class, 3 the post failed, 1 usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "register") == 0) {
        printf("%u\n", RegisterWindowMessageA(argv[2]));
        return 0;
    }
    if (argc == 6 && strcmp(argv[1], "post") == 0) {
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
    fprintf(stderr, "usage: user_peer register NAME | post CLASS MESSAGE WPARAM LPARAM\n");
    return 1;
}
