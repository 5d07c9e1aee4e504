// The main of every test executable. Before any test runs, the process gets
// a home of its own: HOME, the XDG config, state and data folders (settings
// hives, the log's system folder, autostart entries), TMPDIR and the runtime
// folder (the temporary path of the layer) point into a
// fresh folder that goes again at exit. Tests run in parallel -- by ctest -j
// and by other checkouts on the same machine -- so a file one test writes in
// a fixed place would otherwise be read or removed by another, and the real
// user's settings would be touched. Program caches stay shared in the build
// tree: they are written under temporary names, renamed into place and
// checked when read. Sound goes to the layer's loopback device unless the
// test run picked one itself ("none"): a test never plays on the machine's
// audio device. (ctest sets the network and power switches; a second
// variable there would be split apart on its way through test discovery.)
// The toolkit's accessibility bridge stays off: it would start a bus daemon
// of its own per X server, which outlives the test. Every process carries the
// run's mark (support/RunMark.h), by which the run's last test finds the
// processes that outlived their tests.
#include "support/RunMark.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateHome {
public:
    PrivateHome()
    {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        std::string pattern = (base / "tarn-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("test main: no private home");
            return;
        }
        m_root = pattern;
        const std::pair<const char*, const char*> folders[] = {
            {"HOME", "home"},
            {"XDG_CONFIG_HOME", "home/.config"},
            {"XDG_STATE_HOME", "home/.local/state"},
            {"XDG_DATA_HOME", "home/.local/share"},
            {"TMPDIR", "tmp"},
            {"XDG_RUNTIME_DIR", "run"},
        };
        for (const auto& [variable, folder] : folders) {
            const std::filesystem::path path = m_root / folder;
            std::filesystem::create_directories(path, ec);
            setenv(variable, path.c_str(), 1);
        }
        setenv("XDG_CACHE_HOME", (std::string(TARN_BINARY_DIR) + "/gl-test-cache").c_str(), 1);
        unsetenv("W32_REGISTRY_DIR");
        // The desktop's own session bus (its notification service among
        // others) is never a test's: tests that need a bus start their own.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GTK_A11Y", "none", 1);
        setenv(runmark::kVariable, runmark::Current().c_str(), 1);
        const char* device = std::getenv("W32_SOUND_DEVICE");
        if (!device || std::string(device) != "none")
            setenv("W32_SOUND_DEVICE", "loopback", 1);
    }
    ~PrivateHome()
    {
        std::error_code ec;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }

private:
    std::filesystem::path m_root;
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    PrivateHome home;
    return RUN_ALL_TESTS();
}
