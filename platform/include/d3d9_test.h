// Test hooks of the Direct3D 9 layer: the adapter model the factory reports,
// the drawing backend, device loss, the per-device call log, the capability
// policy ValidateDevice answers from, and a count of live objects for leak
// checks. Not for the programs themselves.
#pragma once
#include "d3d9.h"

#include <string>
#include <vector>

namespace d3d9_test {

// One row of the format table: CheckDeviceFormat succeeds for `format` as a
// `type` resource when every bit of the asked usage is in `usage`.
struct FormatSupport {
    D3DFORMAT format;
    D3DRESOURCETYPE type;
    DWORD usage;
};

// What ValidateDevice accepts. Shader versions use the D3DVS_VERSION /
// D3DPS_VERSION encoding; a bound shader above the limit fails validation, so
// that effect techniques fall back as on weaker hardware.
struct ValidationPolicy {
    DWORD maxVertexShaderVersion;
    DWORD maxPixelShaderVersion;
    DWORD maxTextureStages;  // enabled fixed-function stages
};

struct Adapter {
    D3DADAPTER_IDENTIFIER9 identifier;
    D3DCAPS9 caps;  // AdapterOrdinal is filled in by the factory
    D3DDISPLAYMODE currentMode;
    std::vector<D3DDISPLAYMODE> modes;
    std::vector<FormatSupport> formats;
    std::vector<D3DFORMAT> depthFormats;  // depth-stencil formats that match every render target
    DWORD maxMultiSampleQualities;        // quality levels of D3DMULTISAMPLE_NONMASKABLE
    HMONITOR monitor;
    UINT videoMemoryBytes;
    ValidationPolicy validation;
    // Ordinal of the master adapter of this adapter's group (the monitors of
    // one X screen form one group); -1: a group of its own.
    int groupMaster = -1;
};

// A shader-model-3 adapter with 256 MB, 1024x768/800x600/640x480 modes in
// X8R8G8B8 and R5G6B5, and the usual texture, render-target and depth formats.
Adapter DefaultAdapter();
// Factories created from now on report these adapters (at least one),
// whatever the backend could see.
void SetAdapters(const std::vector<Adapter>& adapters);
// Back to the backend's own adapters when it has any, else one DefaultAdapter().
void ResetAdapters();
// The adapter model of the displays: one adapter per monitor of the window
// layer, in the order and under the names of EnumDisplayDevicesA, with the
// output's modes in X8R8G8B8 and R5G6B5, all in one group; capabilities and
// formats from `base`, the identifier texts from the arguments. The `gl`
// backend provides this model with its renderer's texts.
std::vector<Adapter> AdaptersFromDisplays(const Adapter& base, const char* description, const char* driver);

// Creation attempts. The next CreateDevice (CreateAdditionalSwapChain) calls
// answer the queued codes in turn without creating anything; D3D_OK in the
// queue lets that call run as usual; an empty queue lets every call run.
void QueueCreateDeviceResults(const std::vector<HRESULT>& results);
void QueueCreateSwapChainResults(const std::vector<HRESULT>& results);
// Every CreateDevice and CreateAdditionalSwapChain call since the last clear:
// "CreateDevice(adapter, type, flags, [W x H format windowed interval depth], ...) -> RESULT"
// with one bracket per present-parameter entry, and
// "CreateAdditionalSwapChain([...]) -> RESULT".
std::vector<std::string> CreationLog();
void ClearCreationLog();

// The backend devices created from now on draw with: "null" (the default in
// tests) or a backend another library registers.
bool SetBackend(const char* name);

// Device loss. MakeDeviceLost: TestCooperativeLevel answers D3DERR_DEVICELOST
// and Present fails. AllowDeviceReset: it answers D3DERR_DEVICENOTRESET and
// Reset may be called.
void MakeDeviceLost(IDirect3DDevice9* device);
void AllowDeviceReset(IDirect3DDevice9* device);

// The call log: while on, every device call that sets, creates, draws or
// presents (resources' Lock/Unlock included) is recorded as
// "Method(arg, arg, ...)" with enumerations and integers in decimal, floats
// in %g, objects as "#n" (their creation serial) or "null"; a failed call
// ends in " -> NAME" with its result code's name. With `withReads` the
// device's Get calls are recorded too.
void EnableCallLog(IDirect3DDevice9* device, bool on, bool withReads = false);
std::vector<std::string> CallLog(IDirect3DDevice9* device);
void ClearCallLog(IDirect3DDevice9* device);

// The serial number an object appears under in the log.
unsigned ObjectSerial(IUnknown* object);

// D3DPERF markers of this thread while recording is on: "Begin(name)" and
// "End" in call order. Switching recording on empties the record.
void RecordPerfMarkers(bool on);
std::vector<std::string> PerfMarkers();

// Called at each D3DPERF Begin (with its name) and End (name null) of this
// thread, before the marker counts; null stops it. For benchmarks that time
// the work between markers.
void SetPerfMarkerObserver(void (*observer)(void* context, const char* name), void* context);

// Number of Direct3D objects (factories, devices, resources, shaders,
// declarations, swap chains, queries, state blocks) still alive.
long LiveObjectCount();

// How the gl backend's programs in this process were set up so far: loaded
// from a program binary on disk, or compiled from their sources (disk cache
// off, or its file missing, foreign or damaged).
struct ProgramSetUps {
    unsigned loaded;
    unsigned compiled;
};
ProgramSetUps CountProgramSetUps();

}  // namespace d3d9_test
