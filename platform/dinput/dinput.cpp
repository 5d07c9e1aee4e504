// DirectInput 8 system mouse over the window layer: relative motion is the
// change of the pointer position between two reads, less the moves the
// program made itself with SetCursorPos (a device reports only what the hand
// did, so a camera that puts the cursor back each step still sees the mouse
// move); the wheel is the sum of wheel events on our windows, the buttons are
// the pointer's buttons now.
#include "dinput.h"
#include "win32/user/user.h"

#include <atomic>
#include <cstring>

// Implements just enough of DirectInput 8 to hand out a system mouse and read its immediate state.
// DirectInput8Create makes an Input, whose CreateDevice makes a Mouse; the caller then sets a data
// format, acquires the device and reads it with GetDeviceState. Acquire records the pointer, warp
// and wheel totals as a baseline, and each successful read reports the difference and moves the
// baseline on. The two exported data formats share one object table and differ in how much of it
// they use.
const GUID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const GUID IID_IDirectInputDevice8A = {0x54D41080, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_XAxis = {0xA36D02E0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_YAxis = {0xA36D02E1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_ZAxis = {0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Button = {0xA36D02F0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

namespace {

// The order matters: c_dfDIMouse uses the first 7 entries (three axes, four buttons) and
// c_dfDIMouse2 all 11. Offsets 16 to 19 are the button bytes that follow the first four, which lie
// at 12 to 15.
DIOBJECTDATAFORMAT g_mouseObjects[] = {
    {&GUID_XAxis, DIMOFS_X, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_YAxis, DIMOFS_Y, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_ZAxis, DIMOFS_Z, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, DIMOFS_BUTTON0, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, DIMOFS_BUTTON1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, DIMOFS_BUTTON2, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, DIMOFS_BUTTON3, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, 16, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, 17, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, 18, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, 19, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
};

class Mouse final : public IDirectInputDevice8A {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IDirectInputDevice8A) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG r = --m_refs;
        if (r == 0)
            delete this;
        return r;
    }
    HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override
    {
        // The format fixes how many bytes a read copies, so it cannot change while the device is
        // acquired.
        if (m_acquired)
            return DIERR_ACQUIRED;
        // Only the total size tells the two layouts apart; the object table of the caller's format
        // is not looked at.
        if (!format || (format->dwDataSize != sizeof(DIMOUSESTATE) && format->dwDataSize != sizeof(DIMOUSESTATE2)))
            return DIERR_INVALIDPARAM;
        m_dataSize = format->dwDataSize;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND hwnd, DWORD flags) override
    {
        if ((flags & DISCL_EXCLUSIVE) && (flags & DISCL_NONEXCLUSIVE))
            return DIERR_INVALIDPARAM;
        if (hwnd && !IsWindow(hwnd))
            return E_HANDLE;
        return DI_OK;  // the pointer is shared with everyone on X
    }
    HRESULT STDMETHODCALLTYPE Acquire() override
    {
        // Zero means that no data format has been set, and a read would not know its size.
        if (!m_dataSize)
            return DIERR_INVALIDPARAM;
        if (m_acquired)
            return DI_NOEFFECT;
        // Takes the baselines, so that motion and wheel turns from before the acquisition do not
        // show up in the first read.
        GetCursorPos(&m_last);
        m_lastWarp = w32u::WarpTotal();
        m_lastWheel = w32u::WheelTotal();
        m_acquired = true;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE Unacquire() override
    {
        if (!m_acquired)
            return DI_NOEFFECT;
        m_acquired = false;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override
    {
        if (!m_acquired)
            return DIERR_NOTACQUIRED;
        if (!data || size != m_dataSize)
            return DIERR_INVALIDPARAM;
        // Filled as the larger structure in either case: DIMOUSESTATE is its leading part, so
        // copying the first size bytes suits both formats.
        DIMOUSESTATE2 state{};
        POINT now;
        GetCursorPos(&now);
        const POINT warp = w32u::WarpTotal();
        // Example: the hand moves the pointer from 400 to 410 and the program puts it back to 400.
        // The position changed by 0 and the warp total by -10, so lX is 0 - (-10) = 10.
        state.lX = (now.x - m_last.x) - (warp.x - m_lastWarp.x);
        state.lY = (now.y - m_last.y) - (warp.y - m_lastWarp.y);
        // Each read starts the next interval, so the same motion is not reported twice.
        m_last = now;
        m_lastWarp = warp;
        const long wheel = w32u::WheelTotal();
        state.lZ = static_cast<LONG>(wheel - m_lastWheel);
        m_lastWheel = wheel;
        // DirectInput's order: left, right, middle.
        const int keys[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};
        // GetAsyncKeyState sets the top bit of its SHORT while a button is down, which makes the
        // value negative. Buttons 5 to 7 of the larger structure stay zero.
        for (int i = 0; i < 5; ++i)
            state.rgbButtons[i] = GetAsyncKeyState(keys[i]) < 0 ? 0x80 : 0;
        memcpy(data, &state, size);
        return DI_OK;
    }
    // There is nothing to fetch in advance, as GetDeviceState reads the pointer itself.
    HRESULT STDMETHODCALLTYPE Poll() override { return m_acquired ? DI_NOEFFECT : DIERR_NOTACQUIRED; }

private:
    // The first reference belongs to whoever asked for the device; CreateDevice hands it over
    // without another AddRef.
    std::atomic<ULONG> m_refs{1};
    DWORD m_dataSize = 0;
    bool m_acquired = false;
    POINT m_last{0, 0};
    POINT m_lastWarp{0, 0};
    long m_lastWheel = 0;
};

class Input final : public IDirectInput8A {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IDirectInput8A) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG r = --m_refs;
        if (r == 0)
            delete this;
        return r;
    }
    HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8A* device, LPUNKNOWN outer) override
    {
        if (!device)
            return DIERR_INVALIDPARAM;
        *device = nullptr;
        // The result is already null here, so every failure from this point leaves the caller with
        // a null device.
        if (outer)
            return DIERR_NOAGGREGATION;
        if (guid != GUID_SysMouse)
            return DIERR_DEVICENOTREG;
        *device = new Mouse;
        return DI_OK;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

}  // namespace

// Same table as below, cut off after the fourth button to fit DIMOUSESTATE.
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS,
                                  sizeof(DIMOUSESTATE), 7, g_mouseObjects};
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS,
                                   sizeof(DIMOUSESTATE2), 11, g_mouseObjects};

HRESULT WINAPI DirectInput8Create(HINSTANCE, DWORD version, REFIID riid, LPVOID* out, LPUNKNOWN outer)
{
    if (!out)
        return DIERR_INVALIDPARAM;
    *out = nullptr;
    // Only version 0x0800 passes: lower ones are reported as old, higher ones as beta.
    if (version < 0x0800)
        return DIERR_OLDDIRECTINPUTVERSION;
    if (version > 0x0800)
        return DIERR_BETADIRECTINPUTVERSION;
    if (outer)
        return DIERR_NOAGGREGATION;
    if (riid != IID_IDirectInput8A)
        return DIERR_NOINTERFACE;
    *out = static_cast<IDirectInput8A*>(new Input);
    return DI_OK;
}
