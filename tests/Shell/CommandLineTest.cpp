// How the shell reads the command line the system starts it with.
#include "ShellCommandLine.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseCommandLine, ModesAndWindows)
{
    struct Case {
        const char* line;
        ShellMode mode;
        uint32_t parent;
    };
    const Case cases[] = {
        {"", Settings, 0},
        {"shell.scr", Settings, 0},
        {"shell.scr ", Settings, 0},
        {"shell.scr words without a switch", Settings, 0},
        {"shell.scr /c", Settings, 0},
        {"shell.scr /c:1234", Settings, 1234},
        {"shell.scr /C 1234", Settings, 1234},
        {"shell.scr -c1234", Settings, 1234},
        {"shell.scr /p 5678", Preview, 5678},
        {"shell.scr /P", Preview, 0},
        {"shell.scr /p x12y3", Preview, 12},
        {"shell.scr /a 42", ChangePassword, 42},
        {"shell.scr /s", RunPlayer, 0},
        {"shell.scr /S", RunPlayer, 0},
        {"shell.scr /", RunPlayer, 0},
        {"shell.scr /x", RunPlayer, 0},
        {"shell.scr /t", Nothing, 0},
        {"shell.scr -T", Nothing, 0},
        // A quoted program path is skipped whole; an unquoted one to its first blank.
        {"\"/opt/my-saver/sh /p.scr\" /s", RunPlayer, 0},
        {"\"/opt/my-saver/sh /p.scr\"", Settings, 0},
        {"/opt/a b-c/shell.scr", Settings, 0},
        {"/opt/a /p 7", Preview, 7},
        {"/opt/a b/c 99", Settings, 99},
        // A number too big for a window id stops growing.
        {"shell.scr /p 99999999999", Preview, 4294967295u},
    };
    for (const Case& c : cases) {
        const ShellCommandLine r = ParseCommandLine(c.line);
        EXPECT_EQ(r.mode, c.mode) << c.line;
        EXPECT_EQ(r.parent, c.parent) << c.line;
    }
}

}  // namespace
