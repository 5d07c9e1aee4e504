// Backend registry and the `null` backend, which draws nothing: surfaces
// keep only what the core writes into them on the CPU.
#include "d3d9/backend.h"

#include <d3d9_test.h>

#include <cstdlib>
#include <map>
#include <string>

namespace d3d9 {
namespace {

// Keeps a table of backend factories by name and resolves the choice anew each time a backend or
// its adapter provider is asked for. RegisterBackend fills the table and SetBackend stores a name
// for ChosenEntry to look up. A changed choice therefore affects later calls only.
class NullBackend final : public Backend {
public:
    const char* Name() const override { return "null"; }
    HRESULT Open(Device&) override { return D3D_OK; }
    void Draw(const DeviceState&, const DrawCall&) override {}
    void Present(SwapChain&, const RECT*, const RECT*, HWND) override {}
};

struct Entry {
    BackendFactory factory;
    AdapterProvider adapters;
};

std::map<std::string, Entry>& Registry()
{
    // Built on the first call, so a static initializer in another file can already register.
    static std::map<std::string, Entry> registry{
        {"null", {[]() -> std::unique_ptr<Backend> { return std::make_unique<NullBackend>(); }, nullptr}}};
    return registry;
}

std::string& Chosen()
{
    static std::string chosen;
    return chosen;
}

}  // namespace

void RegisterBackend(const char* name, BackendFactory factory, AdapterProvider adapters)
{
    // Registering a name again replaces its factory and provider.
    Registry()[name] = {factory, adapters};
}

namespace {
const Entry& ChosenEntry()
{
    auto& registry = Registry();
    std::string name = Chosen();
    if (name.empty()) {
        const char* env = std::getenv("TARN_D3D9_BACKEND");
        // An unregistered name in the variable is passed over: "gl" with only `null` registered
        // gives "null".
        name = env && registry.count(env) ? env : registry.count("gl") ? "gl" : "null";
    }
    auto it = registry.find(name);
    return it != registry.end() ? it->second : registry.at("null");
}
}  // namespace

std::unique_ptr<Backend> CreateBackend() { return ChosenEntry().factory(); }

AdapterProvider ChosenAdapterProvider() { return ChosenEntry().adapters; }

}  // namespace d3d9

namespace d3d9_test {

bool SetBackend(const char* name)
{
    if (!name || !d3d9::Registry().count(name))
        return false;
    // Reached only for registered names, so a refused one leaves the earlier choice standing.
    d3d9::Chosen() = name;
    return true;
}

}  // namespace d3d9_test
