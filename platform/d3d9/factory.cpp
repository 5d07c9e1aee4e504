// IDirect3D9 over the adapter model, Direct3DCreate9, the adapter model's
// default (a shader-model-3 card) and the test hooks of d3d9_test.h.
#include "d3d9/device.h"

#include <dxerr.h>
#include <w32_display.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

namespace d3d9 {
namespace {

// Answers Direct3D 9 adapter queries from a list of adapters and creates devices on them.
// Direct3DCreate9 takes the list from CurrentModel, which prefers a list set by a test, then the
// chosen provider's, then the default kept here, and hands it to a new Direct3D object; later
// changes to the model do not reach objects that already exist. The Check methods compare their
// arguments with that list, mostly through Supports. CreateDevice takes a queued test result
// first, calls MakeDevice when that result is D3D_OK, and logs the outcome either way. The queues,
// the log and the test adapters are process-wide state that the test hooks at the end set, read
// and clear.
std::vector<d3d9_test::Adapter>& Adapters()
{
    // A function-local static is built on the first call, so the list is ready even if another
    // global's initialiser asks for it first.
    static std::vector<d3d9_test::Adapter> adapters{d3d9_test::DefaultAdapter()};
    return adapters;
}

bool g_testAdapters = false;  // SetAdapters was called: the backend's own model is not used

// Results are taken from the front, one per creation. The two queues are separate so that a result
// meant for a swap chain is never used up by a device.
std::deque<HRESULT> g_deviceResults, g_swapChainResults;
std::vector<std::string> g_creationLog;

// An empty queue gives D3D_OK, which callers read as "carry on with the real work". A queued
// D3D_OK therefore lets one creation through: with D3D_OK and then a failure queued, the first
// creation runs normally and the second fails.
HRESULT TakeQueued(std::deque<HRESULT>& queue)
{
    if (queue.empty())
        return D3D_OK;
    const HRESULT hr = queue.front();
    queue.pop_front();
    return hr;
}

// The gate shared by CheckDeviceType, CheckDeviceFormat and CheckDepthStencilMatch. A8R8G8B8 is
// refused here although it is a valid back buffer, because a display format has no 8-bit alpha.
bool IsDisplayFormat(D3DFORMAT f)
{
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_A2R10G10B10;
}

// Back-buffer formats a display format can present.
bool BackBufferFits(D3DFORMAT display, D3DFORMAT back)
{
    if (back == display)
        return true;
    // Only the alpha twin of the same layout is accepted, and only in this direction: an X8R8G8B8
    // display takes an A8R8G8B8 back buffer, while R5G6B5 and A2R10G10B10 displays take nothing
    // but themselves.
    return (display == D3DFMT_X8R8G8B8 && back == D3DFMT_A8R8G8B8) ||
           (display == D3DFMT_X1R5G5B5 && back == D3DFMT_A1R5G5B5);
}

}  // namespace

// Each call removes an entry, so it must be called exactly once per device creation.
HRESULT TakeQueuedDeviceResult() { return TakeQueued(g_deviceResults); }
HRESULT TakeQueuedSwapChainResult() { return TakeQueued(g_swapChainResults); }

// Renders the parameters for the creation log, one bracketed entry per head, such as "[1024x768 22
// windowed interval-one depth]" for an X8R8G8B8 window with a depth buffer. The caller must pass a
// count that the array really holds.
std::string DescribePresentParams(const D3DPRESENT_PARAMETERS* list, UINT count)
{
    std::string text;
    // A null list gives an empty string, so a call made without parameters can still be logged.
    for (UINT i = 0; list && i < count; ++i) {
        const D3DPRESENT_PARAMETERS& p = list[i];
        char entry[160];
        // Only the immediate interval is told apart; every other value, the default included, is
        // written as "interval-one".
        snprintf(entry, sizeof entry, "%s[%ux%u %d %s %s%s]", i ? ", " : "", p.BackBufferWidth, p.BackBufferHeight,
                 int(p.BackBufferFormat), p.Windowed ? "windowed" : "fullscreen",
                 p.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? "immediate" : "interval-one",
                 p.EnableAutoDepthStencil ? " depth" : "");
        text += entry;
    }
    return text;
}

// Appends the call text and the name of its result, as in "CreateDevice(0, 1, 64, [...]) ->
// D3DERR_INVALIDCALL". Failures are logged like successes, and entries stay until
// ClearCreationLog.
void RecordCreation(const std::string& call, HRESULT result)
{
    g_creationLog.push_back(call + " -> " + DXGetErrorStringA(result));
}

Direct3D::Direct3D(std::vector<d3d9_test::Adapter> adapters) : m_adapters(std::move(adapters)) {}

// Lists the adapters of the given adapter's group with the master first and the others in
// ascending order. GetDeviceCaps, CreateDevice and MakeDevice rely on that order: index 0 is the
// master, and an index is the ordinal within the group.
std::vector<UINT> Direct3D::GroupOf(UINT adapter) const
{
    // A negative or out-of-range groupMaster makes an adapter its own master. With masters 0, 0
    // and -1, GroupOf(1) gives {0, 1} and GroupOf(2) gives {2}. The link is followed one step
    // only, so members should name the master directly.
    const auto master = [&](UINT a) {
        const int m = m_adapters[a].groupMaster;
        return m >= 0 && UINT(m) < m_adapters.size() ? UINT(m) : a;
    };
    const UINT own = master(adapter);
    std::vector<UINT> group{own};
    for (UINT a = 0; a < m_adapters.size(); ++a)
        if (a != own && master(a) == own)
            group.push_back(a);
    return group;
}

// Matches by monitor handle, and returns the fallback when there is no window, its rectangle can't
// be read, or no adapter has its monitor.
UINT Direct3D::AdapterOfWindow(HWND window, UINT fallback) const
{
    RECT r;
    if (!window || !GetWindowRect(window, &r))
        return fallback;
    // DEFAULTTONULL makes a window that lies outside every monitor come back as null, which skips
    // the loop and leads to the fallback instead of a nearest guess.
    const HMONITOR monitor = MonitorFromRect(&r, MONITOR_DEFAULTTONULL);
    for (UINT a = 0; monitor && a < m_adapters.size(); ++a)
        if (m_adapters[a].monitor == monitor)
            return a;
    return fallback;
}

HRESULT Direct3D::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
        // The reference is taken for the caller, who must release it. For an unknown interface the
        // output is set to null and the count is left alone.
        AddRef();
        *ppv = static_cast<IDirect3D9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG Direct3D::Release()
{
    // The new count is kept in a local because m_ref can't be read once the object has deleted
    // itself.
    const ULONG left = --m_ref;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id)
{
    if (adapter >= m_adapters.size() || !id)
        return D3DERR_INVALIDCALL;
    *id = m_adapters[adapter].identifier;
    return D3D_OK;
}

// Gives the number of valid indices for EnumAdapterModes with the same format; both filter the
// same list, so indices 0 to count - 1 succeed there. A bad adapter gives 0, since the return type
// has no room for an error.
UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format)
{
    if (adapter >= m_adapters.size())
        return 0;
    const auto& modes = m_adapters[adapter].modes;
    return UINT(std::count_if(modes.begin(), modes.end(), [format](const D3DDISPLAYMODE& m) { return m.Format == format; }));
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out)
{
    if (adapter >= m_adapters.size() || !out)
        return D3DERR_INVALIDCALL;
    for (const D3DDISPLAYMODE& m : m_adapters[adapter].modes)
        if (m.Format == format && mode-- == 0) {
            *out = m;
            return D3D_OK;
        }
    return D3DERR_INVALIDCALL;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode)
{
    if (adapter >= m_adapters.size() || !mode)
        return D3DERR_INVALIDCALL;
    *mode = m_adapters[adapter].currentMode;
    return D3D_OK;
}

// Checks a display and back-buffer pair. A bad adapter is an invalid call, whereas a combination
// the adapter can't do is "not available"; callers may probe with the latter.
HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back, BOOL windowed)
{
    if (adapter >= m_adapters.size())
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(display))
        return D3DERR_NOTAVAILABLE;
    // Only a windowed device may leave the back-buffer format open, and it then takes the
    // display's. Full screen, an unknown format fails the next test.
    if (windowed && back == D3DFMT_UNKNOWN)
        back = display;
    if (!BackBufferFits(display, back))
        return D3DERR_NOTAVAILABLE;
    // Full screen needs at least one listed mode in the display format. The default adapter lists
    // none in X1R5G5B5 or A2R10G10B10, so those pass the format gate but are refused here.
    if (!windowed && GetAdapterModeCount(adapter, display) == 0)
        return D3DERR_NOTAVAILABLE;
    // A window shares the desktop, so its display format has to be the one in use now.
    if (windowed && display != m_adapters[adapter].currentMode.Format)
        return D3DERR_NOTAVAILABLE;
    return Supports(adapter, back, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// The lookup behind the format checks. One row has to match format and resource type and hold all
// the asked usage bits at once; bits are not gathered across rows. A usage of 0 is met by any row
// for that format and type, which is how plain surfaces are found. The adapter index must already
// be checked.
bool Direct3D::Supports(UINT adapter, D3DFORMAT format, D3DRESOURCETYPE type, DWORD usage) const
{
    for (const d3d9_test::FormatSupport& f : m_adapters[adapter].formats)
        if (f.format == format && f.type == type && (f.usage & usage) == usage)
            return true;
    return false;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, DWORD usage,
                                    D3DRESOURCETYPE rtype, D3DFORMAT format)
{
    if (adapter >= m_adapters.size())
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(display))
        return D3DERR_NOTAVAILABLE;
    // Usages that describe how a resource is used rather than what the format can do.
    const DWORD asked = usage & ~DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING);
    // With those bits removed, a query for a dynamic texture alone becomes a usage of 0 and
    // succeeds for any format that has a texture row.
    return Supports(adapter, format, rtype, asked) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL, 
                                             D3DMULTISAMPLE_TYPE ms, DWORD* quality)
{
    if (adapter >= m_adapters.size())
        return D3DERR_INVALIDCALL;
    // Cleared before the support tests, so a refused query leaves 0 levels rather than the
    // caller's old value.
    if (quality)
        *quality = 0;
    if (type != D3DDEVTYPE_HAL || !LookupFormat(format))
        return D3DERR_NOTAVAILABLE;
    // No multisampling works for every format in the format table and counts as one quality level.
    if (ms == D3DMULTISAMPLE_NONE) {
        if (quality)
            *quality = 1;
        return D3D_OK;
    }
    const DWORD levels = m_adapters[adapter].maxMultiSampleQualities;
    // Only the non-maskable type is offered; a request for a fixed sample count is refused. With
    // the default adapter the caller gets 4 levels, so valid quality values are 0 to 3.
    if (ms != D3DMULTISAMPLE_NONMASKABLE || levels == 0)
        return D3DERR_NOTAVAILABLE;
    if (quality)
        *quality = levels;
    return D3D_OK;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT target,
                                         D3DFORMAT depth)
{
    if (adapter >= m_adapters.size())
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !IsDisplayFormat(display))
        return D3DERR_NOTAVAILABLE;
    const auto& list = m_adapters[adapter].depthFormats;
    // The depth format has to be in depthFormats and also have a surface row with the
    // depth-stencil usage. A format added to only one of the two lists is still refused.
    const bool depthOk = std::find(list.begin(), list.end(), depth) != list.end() &&
                         Supports(adapter, depth, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL);
    // Being a render target as a surface or as a texture is enough, since either can be drawn to
    // with a depth buffer.
    const bool targetOk = Supports(adapter, target, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET) ||
                          Supports(adapter, target, D3DRTYPE_TEXTURE, D3DUSAGE_RENDERTARGET);
    return depthOk && targetOk ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Conversion depends on the format table's convertible flag on both sides, not on the adapter's
// format list. Depth, block-compressed and bump formats are marked not convertible, so they fail
// either way round.
HRESULT Direct3D::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source, D3DFORMAT target)
{
    if (adapter >= m_adapters.size())
        return D3DERR_INVALIDCALL;
    const FormatInfo* s = LookupFormat(source);
    const FormatInfo* t = LookupFormat(target);
    return type == D3DDEVTYPE_HAL && s && t && s->convertible && t->convertible ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps)
{
    if (adapter >= m_adapters.size() || !caps)
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL)
        return D3DERR_NOTAVAILABLE;
    *caps = m_adapters[adapter].caps;
    // These fields depend on the adapter asked about and its group, so they replace whatever the
    // stored caps hold. For adapter 2 in a group of 0, 1 and 2, the master ordinal is 0, the
    // ordinal in the group is 2 and the group size reads 0; adapter 0 reports a size of 3.
    caps->DeviceType = type;
    caps->AdapterOrdinal = adapter;
    const std::vector<UINT> group = GroupOf(adapter);
    caps->MasterAdapterOrdinal = group[0];
    caps->AdapterOrdinalInGroup = UINT(std::find(group.begin(), group.end(), adapter) - group.begin());
    // Only the master reports the group's size; the others report 0.
    caps->NumberOfAdaptersInGroup = group[0] == adapter ? UINT(group.size()) : 0;
    return D3D_OK;
}

HMONITOR Direct3D::GetAdapterMonitor(UINT adapter)
{
    return adapter < m_adapters.size() ? m_adapters[adapter].monitor : nullptr;
}

// Wraps MakeDevice with the queued test result and the creation log, so each call leaves one log
// entry, whether it was really tried or not.
HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                               IDirect3DDevice9** ppDevice)
{
    const bool group = (flags & D3DCREATE_ADAPTERGROUP_DEVICE) != 0;
    // A group device reads one parameter entry per adapter of the group, other devices just one.
    // An adapter out of range has no group to look up, so it also counts as one.
    const UINT entries = group && adapter < m_adapters.size() ? UINT(GroupOf(adapter).size()) : 1;
    char call[96];
    snprintf(call, sizeof call, "CreateDevice(%u, %d, %u, ", adapter, int(type), flags);
    // The text is made before MakeDevice runs, because success writes the validated parameters
    // back over pp and the log should show what was asked.
    const std::string described = call + DescribePresentParams(pp, entries) + ")";
    // Any queued value other than D3D_OK is returned as it stands, with no device made and the
    // output pointer cleared.
    HRESULT hr = TakeQueuedDeviceResult();
    if (hr == D3D_OK)
        hr = MakeDevice(adapter, type, focus, flags, pp, ppDevice);
    else if (ppDevice)
        *ppDevice = nullptr;
    RecordCreation(described, hr);
    return hr;
}

// Does the real work of CreateDevice: argument checks first, then construction, validation of each
// head's parameters and Init. The output pointer is null on every failure after the first check,
// and pp is changed only on success.
HRESULT Direct3D::MakeDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                             IDirect3DDevice9** ppDevice)
{
    if (!ppDevice)
        return D3DERR_INVALIDCALL;
    *ppDevice = nullptr;
    if (adapter >= m_adapters.size() || !pp)
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL)
        return D3DERR_NOTAVAILABLE;
    // Exactly one of the three vertex-processing flags must be set. None, or two together, give a
    // value that equals no single flag and are refused.
    const DWORD vp = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                              D3DCREATE_MIXED_VERTEXPROCESSING);
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    const D3DCAPS9& caps = m_adapters[adapter].caps;
    // Hardware and mixed processing both need hardware transform and lighting in the adapter's
    // caps; software processing works without it.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && !(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCREATE_PUREDEVICE) && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    // One window is enough, either the focus window or the device window in the first parameter
    // entry.
    if (!focus && !pp->hDeviceWindow)
        return D3DERR_INVALIDCALL;
    // An adapter-group device is made on the group's master, full screen on
    // every head, with one entry of parameters per adapter of the group.
    std::vector<UINT> heads{adapter};
    // Without this flag a master adapter still gets a device for its own head only. With it, the
    // caller's array must hold as many entries as the group has adapters, because the loop below
    // reads them all.
    if (flags & D3DCREATE_ADAPTERGROUP_DEVICE) {
        heads = GroupOf(adapter);
        if (heads[0] != adapter)
            return D3DERR_INVALIDCALL;
        for (size_t i = 0; i < heads.size(); ++i)
            if (pp[i].Windowed)
                return D3DERR_INVALIDCALL;
    }
    auto* device = new Device(this, adapter, type, focus, flags, CreateBackend());
    // Validation may change the parameters, so it works on a copy. A failure at the second head
    // leaves the caller's array as it was, including the entry already validated for the first.
    std::vector<D3DPRESENT_PARAMETERS> p(pp, pp + heads.size());
    HRESULT hr = D3D_OK;
    for (size_t i = 0; i < heads.size() && SUCCEEDED(hr); ++i)
        hr = device->ValidatePresentParams(p[i], heads[i]);
    if (SUCCEEDED(hr))
        hr = device->Init(p.data(), heads);
    // By now the device exists, so failure has to give it up through Release before returning the
    // error.
    if (FAILED(hr)) {
        device->Release();
        return hr;
    }
    std::copy(p.begin(), p.end(), pp);
    *ppDevice = device;
    return D3D_OK;
}

}  // namespace d3d9

using namespace d3d9;

namespace {

// The adapters Direct3DCreate9 would report now.
std::vector<d3d9_test::Adapter> CurrentModel()
{
    // A list set by a test wins over the provider. An empty answer from the provider falls through
    // to the kept list, so there is still an adapter to report when no display is found.
    if (!g_testAdapters) {
        if (AdapterProvider provider = ChosenAdapterProvider()) {
            std::vector<d3d9_test::Adapter> real = provider();
            if (!real.empty())
                return real;
        }
    }
    return Adapters();
}

}  // namespace

// Reads the current model on each call, not the adapters of an existing Direct3D object. A null
// monitor gives 0 even if some adapter has a null handle, and so does an unknown one.
UINT W32AdapterVideoMemory(HMONITOR monitor)
{
    for (const d3d9_test::Adapter& a : CurrentModel())
        if (monitor && a.monitor == monitor)
            return a.videoMemoryBytes;
    return 0;
}

UINT W32DefaultAdapterVideoMemory()
{
    const std::vector<d3d9_test::Adapter> model = CurrentModel();
    return model.empty() ? 0 : model.front().videoMemoryBytes;
}

IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion)
{
    // A caller built against another SDK version gets null, and null is the only way this function
    // reports failure.
    if (SDKVersion != D3D_SDK_VERSION)
        return nullptr;
    // The caller owns the new object and ends it with Release.
    return new Direct3D(CurrentModel());
}

namespace d3d9_test {

Adapter DefaultAdapter()
{
    Adapter a{};
    auto& id = a.identifier;
    std::strcpy(id.Driver, "tarn_d3d9.so");
    std::strcpy(id.Description, "Model Display Adapter (shader model 3)");
    std::strcpy(id.DeviceName, "\\\\.\\DISPLAY1");
    // Packed as four 16-bit parts, high to low: 6.14.10.1.
    id.DriverVersion.QuadPart = (int64_t(6) << 48) | (int64_t(14) << 32) | (10 << 16) | 1;
    id.VendorId = 0x10de;
    id.DeviceId = 0x0402;
    id.SubSysId = 0;
    id.Revision = 0xa1;
    id.DeviceIdentifier = {0x4c8f7a10, 0x3e2b, 0x4d11, {0x9a, 0x51, 0x0c, 0x33, 0x7e, 0x21, 0x5b, 0x08}};
    id.WHQLLevel = 1;

    D3DCAPS9& c = a.caps;
    c.DeviceType = D3DDEVTYPE_HAL;
    c.Caps = D3DCAPS_READ_SCANLINE;
    c.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_CANMANAGERESOURCE;
    c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_IMMEDIATE;
    c.CursorCaps = D3DCURSORCAPS_COLOR;
    c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX |
                D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX |
                D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                          D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_TSSARGTEMP |
                          D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_INDEPENDENTWRITEMASKS | D3DPMISCCAPS_FOGANDSPECULARALPHA |
                          D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING |
                          D3DPMISCCAPS_FOGVERTEXCLAMPED | D3DPMISCCAPS_PERSTAGECONSTANT;
    c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                   D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_ANISOTROPY |
                   D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_COLORPERSPECTIVE |
                   D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS |
                   D3DPRASTERCAPS_MULTISAMPLE_TOGGLE;
    c.ZCmpCaps = c.AlphaCmpCaps = 0xff;
    c.SrcBlendCaps = c.DestBlendCaps = 0x3fff;
    c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                  D3DPSHADECAPS_FOGGOURAUD;
    // POW2 together with NONPOW2CONDITIONAL means that other sizes are allowed under restrictions,
    // such as clamped addressing and no mipmaps. POW2 alone would forbid them.
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_ALPHA |
                    D3DPTEXTURECAPS_NONPOW2CONDITIONAL | D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_CUBEMAP |
                    D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_CUBEMAP_POW2;
    const DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                          D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                          D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    c.TextureFilterCaps = c.CubeTextureFilterCaps = filters;
    // Volume textures are unsupported throughout: no filters here, an extent of 0 below, no volume
    // flag in TextureCaps and no volume rows in the formats. Adding them means changing all four.
    c.VolumeTextureFilterCaps = 0;
    c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                           D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
    c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
    c.MaxTextureWidth = c.MaxTextureHeight = 4096;
    c.MaxVolumeExtent = 0;
    c.MaxTextureRepeat = 8192;
    c.MaxTextureAspectRatio = 4096;
    c.MaxAnisotropy = 16;
    c.MaxVertexW = 1e10f;
    c.GuardBandLeft = c.GuardBandTop = -1e8f;
    c.GuardBandRight = c.GuardBandBottom = 1e8f;
    c.StencilCaps = 0x1ff;
    // The low 16 bits of FVFCaps count texture coordinate sets, here 8; the flag adds a point size
    // per vertex.
    c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    c.TextureOpCaps = 0x03ffffff;
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 8;
    c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                             D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER | D3DVTXPCAPS_TEXGEN_SPHEREMAP;
    c.MaxActiveLights = 8;
    c.MaxUserClipPlanes = 6;
    c.MaxVertexBlendMatrices = 4;
    c.MaxVertexBlendMatrixIndex = 0;
    c.MaxPointSize = 8192.0f;
    c.MaxPrimitiveCount = 0x00ffffff;
    c.MaxVertexIndex = 0x00ffffff;
    c.MaxStreams = 16;
    c.MaxStreamStride = 255;
    c.VertexShaderVersion = D3DVS_VERSION(3, 0);
    c.MaxVertexShaderConst = 256;
    c.PixelShaderVersion = D3DPS_VERSION(3, 0);
    c.PixelShader1xMaxValue = 65504.0f;
    c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
                 D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
    c.NumberOfAdaptersInGroup = 1;
    c.DeclTypes = 0x3ff;
    c.NumSimultaneousRTs = 4;
    c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                              D3DPTFILTERCAPS_MAGFLINEAR;
    c.VS20Caps = {D3DVS20CAPS_PREDICATION, 24, 32, 4};
    c.PS20Caps = {0x1f, 24, 32, 4, 512};
    c.VertexTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
    c.MaxVShaderInstructionsExecuted = 65535;
    c.MaxPShaderInstructionsExecuted = 65535;
    c.MaxVertexShader30InstructionSlots = 512;
    c.MaxPixelShader30InstructionSlots = 512;

    a.currentMode = {1024, 768, 60, D3DFMT_X8R8G8B8};
    // Two formats, three sizes and two rates make 12 modes, 6 per format. EnumAdapterModes follows
    // this order, so index 3 of either format is 800x600 at 75 Hz.
    for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
        for (auto [w, h] : {std::pair{640u, 480u}, {800u, 600u}, {1024u, 768u}})
            for (UINT hz : {60u, 75u})
                a.modes.push_back({w, h, hz, f});

    const DWORD kFilter = D3DUSAGE_QUERY_FILTER, kRT = D3DUSAGE_RENDERTARGET, kAuto = D3DUSAGE_AUTOGENMIPMAP,
                kBlend = D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, kVtx = D3DUSAGE_QUERY_VERTEXTEXTURE,
                kWrap = D3DUSAGE_QUERY_WRAPANDMIP;
    struct Row {
        D3DFORMAT format;
        DWORD texture;  // usages as texture and cube texture
        DWORD surface;  // usages as surface (render target, depth buffer, plain)
    };
    // A back-buffer format needs the render-target usage in its surface column or CheckDeviceType
    // refuses it. The depth formats here must also be listed in depthFormats below.
    const Row rows[] = {
        {D3DFMT_A8R8G8B8, kFilter | kRT | kAuto | kBlend | kWrap | D3DUSAGE_QUERY_SRGBREAD, kRT | kBlend},
        {D3DFMT_X8R8G8B8, kFilter | kRT | kAuto | kBlend | kWrap | D3DUSAGE_QUERY_SRGBREAD, kRT | kBlend},
        {D3DFMT_R5G6B5, kFilter | kRT | kAuto | kBlend | kWrap, kRT | kBlend},
        {D3DFMT_X1R5G5B5, kFilter | kRT | kAuto | kBlend | kWrap, kRT | kBlend},
        {D3DFMT_A1R5G5B5, kFilter | kRT | kAuto | kBlend | kWrap, kRT | kBlend},
        {D3DFMT_A4R4G4B4, kFilter | kWrap, 0},
        {D3DFMT_R8G8B8, 0, 0},
        {D3DFMT_A8, kFilter | kWrap, 0},
        {D3DFMT_L8, kFilter | kWrap, 0},
        {D3DFMT_A8L8, kFilter | kWrap, 0},
        {D3DFMT_L16, kFilter | kWrap, 0},
        {D3DFMT_V8U8, kFilter | kWrap | D3DUSAGE_QUERY_LEGACYBUMPMAP, 0},
        {D3DFMT_L6V5U5, kFilter | kWrap | D3DUSAGE_QUERY_LEGACYBUMPMAP, 0},
        {D3DFMT_X8L8V8U8, kFilter | kWrap | D3DUSAGE_QUERY_LEGACYBUMPMAP, 0},
        {D3DFMT_Q8W8V8U8, kFilter | kWrap, 0},
        {D3DFMT_V16U16, kFilter | kWrap, 0},
        {D3DFMT_A2R10G10B10, kFilter | kRT | kWrap, kRT},
        {D3DFMT_A2B10G10R10, kFilter | kRT | kWrap, kRT},
        {D3DFMT_G16R16, kFilter | kRT | kWrap, kRT},
        {D3DFMT_A16B16G16R16, kFilter | kRT | kWrap, kRT},
        {D3DFMT_DXT1, kFilter | kWrap, 0},
        {D3DFMT_DXT2, kFilter | kWrap, 0},
        {D3DFMT_DXT3, kFilter | kWrap, 0},
        {D3DFMT_DXT4, kFilter | kWrap, 0},
        {D3DFMT_DXT5, kFilter | kWrap, 0},
        {D3DFMT_R16F, kFilter | kRT | kWrap | kBlend, kRT | kBlend},
        {D3DFMT_G16R16F, kFilter | kRT | kWrap | kBlend, kRT | kBlend},
        {D3DFMT_A16B16G16R16F, kFilter | kRT | kWrap | kBlend, kRT | kBlend},
        {D3DFMT_R32F, kRT | kWrap | kVtx | kBlend, kRT | kBlend},
        {D3DFMT_G32R32F, kRT | kWrap | kVtx | kBlend, kRT | kBlend},
        {D3DFMT_A32B32G32R32F, kRT | kWrap | kVtx | kBlend, kRT | kBlend},
        {D3DFMT_UYVY, 0, 0},
        {D3DFMT_YUY2, 0, 0},
        {D3DFMT_D16, D3DUSAGE_DEPTHSTENCIL, D3DUSAGE_DEPTHSTENCIL},
        {D3DFMT_D24X8, D3DUSAGE_DEPTHSTENCIL, D3DUSAGE_DEPTHSTENCIL},
        {D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3DUSAGE_DEPTHSTENCIL},
        {D3DFMT_D32, 0, D3DUSAGE_DEPTHSTENCIL},
        {D3DFMT_D16_LOCKABLE, 0, D3DUSAGE_DEPTHSTENCIL},
        {D3DFMT_D32F_LOCKABLE, 0, D3DUSAGE_DEPTHSTENCIL},
    };
    // Turns each row into up to three entries. R32F becomes a texture, a cube texture without
    // vertex-texture use, and a surface; D24S8 a texture and a surface but no cube; D32 a surface
    // only. The surface entry is added even with usage 0, which makes R8G8B8 available as a plain
    // surface.
    for (const Row& r : rows) {
        if (r.texture) {
            a.formats.push_back({r.format, D3DRTYPE_TEXTURE, r.texture});
            if (!(r.texture & D3DUSAGE_DEPTHSTENCIL))
                a.formats.push_back({r.format, D3DRTYPE_CUBETEXTURE, r.texture & ~kVtx});
        }
        a.formats.push_back({r.format, D3DRTYPE_SURFACE, r.surface});
    }
    a.depthFormats = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32, D3DFMT_D16_LOCKABLE, D3DFMT_D32F_LOCKABLE};
    a.maxMultiSampleQualities = 4;
    a.monitor = reinterpret_cast<HMONITOR>(uintptr_t(0x10001));
    a.videoMemoryBytes = 256u << 20;
    // The shader versions are copied from the caps set above, so the two can't disagree; this line
    // must come after them.
    a.validation = {c.VertexShaderVersion, c.PixelShaderVersion, 8};
    return a;
}

// Replaces the whole model for Direct3D objects created afterwards and shuts out the provider. An
// empty list is ignored and leaves the earlier model in force, so the kept list never becomes
// empty.
void SetAdapters(const std::vector<Adapter>& adapters)
{
    if (!adapters.empty()) {
        Adapters() = adapters;
        g_testAdapters = true;
    }
}

// Restores the default adapter and lets CurrentModel ask the provider again.
void ResetAdapters()
{
    Adapters() = {DefaultAdapter()};
    g_testAdapters = false;
}

// Replaces whatever is still queued instead of adding to it, so an empty list cancels leftovers
// from an earlier test.
void QueueCreateDeviceResults(const std::vector<HRESULT>& results)
{
    d3d9::g_deviceResults.assign(results.begin(), results.end());
}

void QueueCreateSwapChainResults(const std::vector<HRESULT>& results)
{
    d3d9::g_swapChainResults.assign(results.begin(), results.end());
}

// Returns a copy, which later creations and ClearCreationLog don't alter.
std::vector<std::string> CreationLog() { return d3d9::g_creationLog; }

void ClearCreationLog() { d3d9::g_creationLog.clear(); }

// Like the other device hooks below, does nothing when ToDevice gives no device for the pointer.
void MakeDeviceLost(IDirect3DDevice9* device)
{
    if (Device* d = ToDevice(device))
        d->MakeLost();
}

void AllowDeviceReset(IDirect3DDevice9* device)
{
    if (Device* d = ToDevice(device))
        d->AllowReset();
}

void EnableCallLog(IDirect3DDevice9* device, bool on, bool withReads)
{
    if (Device* d = ToDevice(device))
        d->SetLogging(on, withReads);
}

std::vector<std::string> CallLog(IDirect3DDevice9* device)
{
    Device* d = ToDevice(device);
    // A pointer that ToDevice doesn't resolve gives an empty log, which looks the same as a device
    // with nothing logged.
    return d ? d->Log() : std::vector<std::string>{};
}

void ClearCallLog(IDirect3DDevice9* device)
{
    if (Device* d = ToDevice(device))
        d->ClearLog();
}

unsigned ObjectSerial(IUnknown* object) { return SerialOf(object); }

long LiveObjectCount() { return LiveObjects(); }

}  // namespace d3d9_test
