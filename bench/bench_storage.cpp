// Settings store and storage: a registry write (lock, re-read, atomic
// replace) against hives of growing size, a settings-tree load, and opening
// a pack of the older format.
#include "Storage/Storage.h"
#include "Utils/Settings.h"

#include <windows.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Times the settings store and pack opening on scratch data under the temporary directory, in
// folders named after the benchmark and the process id. ScratchRegistry clears what an earlier
// call left and points the registry at the folder through W32_REGISTRY_DIR, so it has to run
// before a benchmark touches the registry. Each benchmark then prepares its data untimed, loops
// over the one operation measured, and removes its folder.
fs::path ScratchRegistry(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    setenv("W32_REGISTRY_DIR", dir.c_str(), 1);
    return dir;
}

// One value written into a hive that already holds state.range(0) values.
void BM_RegistrySetValue(benchmark::State& state)
{
    const fs::path dir = ScratchRegistry("bench-reg-set");
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const std::string text = "3: some settings text";
    // Filler values set the hive size before timing. The length includes the terminating zero, as
    // REG_SZ data should.
    for (int i = 0; i < state.range(0); ++i)
        RegSetValueExA(key, ("Value" + std::to_string(i)).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
    DWORD n = 0;
    for (auto _ : state) {
        // The number changes on each pass, so the data written differs from what is stored, while
        // the reused name keeps the hive from growing.
        ++n;
        RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
    }
    state.SetItemsProcessed(state.iterations());
    RegCloseKey(key);
    fs::remove_all(dir);
}
BENCHMARK(BM_RegistrySetValue)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A settings tree of 100 leaves in 10 subkeys loaded from the registry.
void BM_SettingsLoad(benchmark::State& state)
{
    const fs::path dir = ScratchRegistry("bench-settings");
    {
        // The block ends the life of the saved tree, so the timed loads depend on the registry
        // alone.
        Node tree;
        // Leaf 37 becomes Group7/Value37 with the value 18.5; each group receives ten leaves.
        for (int i = 0; i < 100; ++i)
            tree.Get("Group" + std::to_string(i % 10) + "/Value" + std::to_string(i)) = Node::Value(i * 0.5f);
        tree.SaveToRegistry(HKEY_LOCAL_MACHINE, "Software\\Bench");
    }
    for (auto _ : state) {
        // A new tree on each pass means that nothing loaded earlier is reused; building and
        // destroying it is part of the time.
        Node tree;
        benchmark::DoNotOptimize(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, "Software\\Bench"));
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

// Opening a pack of state.range(0) entries (directory read and checked).
void BM_PackOpen(benchmark::State& state)
{
    const fs::path dir = fs::temp_directory_path() / ("bench-pack-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Both helpers write the low byte first whatever the host's byte order: u16(300) gives the
    // bytes 44 and 1.
    auto u16 = [](uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    auto u32 = [](uint32_t v) {
        return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    };
    const int count = static_cast<int>(state.range(0));
    // The entry count is stored in 16 bits, so an argument above 65535 would wrap.
    std::string directory = u16(static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = "Object" + std::to_string(i);
        // Strings carry a 16-bit length and no terminator. The entry for Object7 takes 2 + 7 + 2 +
        // 2 + 4 + 4 = 21 bytes.
        directory += u16(static_cast<uint16_t>(name.size())) + name + u16(2) + "GO" + u32(0) + u32(0);
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the loop opens it.
    std::ofstream(dir / "bench.pak", std::ios::binary) << u32(static_cast<uint32_t>(directory.size())) << directory;
    Storage::CDiskStorage disk;
    disk.SetRootDirectory(dir.c_str());
    for (auto _ : state) {
        Storage::CSSSFileStorage pack;
        benchmark::DoNotOptimize(pack.Open(&disk, "bench.pak"));
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_PackOpen)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
