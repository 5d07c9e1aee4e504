// DirectShow as this program uses it: a filter graph (CLSID_FilterGraph)
// that renders a music file and plays it, with its control, event, position,
// audio and video-window interfaces. Stands on GStreamer's playbin (see
// platform/dshow): audio goes to the DirectSound layer's device, pictures to
// nowhere. The automation (IDispatch) side of the interfaces is left out.
// Interfaces are thread-safe.
#pragma once
#include "objbase.h"
#include "winbase.h"

typedef double REFTIME;
typedef LONG OAFilterState;
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
typedef LONG OA_BOOL;
typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef const WCHAR* LPCOLESTR;
#define OATRUE (-1)
#define OAFALSE (0)

enum { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03

#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237L)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209L)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218L)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x8004022FL)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_NO_AUDIO_HARDWARE ((HRESULT)0x80040256L)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)

inline constexpr GUID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
MIDL_INTERFACE_GUID(IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MIDL_INTERFACE_GUID(IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MIDL_INTERFACE_GUID(IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MIDL_INTERFACE_GUID(IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MIDL_INTERFACE_GUID(IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MIDL_INTERFACE_GUID(IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MIDL_INTERFACE_GUID(IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IGraphBuilder : public IUnknown {
    // The whole file is prepared to play before the call returns; a file
    // that cannot be played fails here.
    STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR playList) PURE;
    STDMETHOD(Abort)() PURE;
};

struct IMediaControl : public IUnknown {
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(GetState)(LONG timeoutMs, OAFilterState* state) PURE;
    STDMETHOD(StopWhenReady)() PURE;
};

struct IMediaEvent : public IUnknown {
    STDMETHOD(GetEventHandle)(OAEVENT* event) PURE;
    STDMETHOD(GetEvent)(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) PURE;
    // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; E_ABORT on time-out.
    STDMETHOD(WaitForCompletion)(LONG timeoutMs, LONG* code) PURE;
    STDMETHOD(CancelDefaultHandling)(LONG code) PURE;
    STDMETHOD(RestoreDefaultHandling)(LONG code) PURE;
    STDMETHOD(FreeEventParams)(LONG code, LONG_PTR param1, LONG_PTR param2) PURE;
};

struct IMediaEventSink : public IUnknown {
    STDMETHOD(Notify)(LONG code, LONG_PTR param1, LONG_PTR param2) PURE;
};

struct IMediaPosition : public IUnknown {
    STDMETHOD(get_Duration)(REFTIME* length) PURE;
    STDMETHOD(put_CurrentPosition)(REFTIME time) PURE;
    STDMETHOD(get_CurrentPosition)(REFTIME* time) PURE;
    STDMETHOD(get_StopTime)(REFTIME* time) PURE;
    STDMETHOD(put_StopTime)(REFTIME time) PURE;
    STDMETHOD(get_Rate)(double* rate) PURE;
    STDMETHOD(put_Rate)(double rate) PURE;
    STDMETHOD(CanSeekForward)(LONG* can) PURE;
    STDMETHOD(CanSeekBackward)(LONG* can) PURE;
};

struct IBasicAudio : public IUnknown {
    // Hundredths of a decibel, -10000..0.
    STDMETHOD(put_Volume)(LONG volume) PURE;
    STDMETHOD(get_Volume)(LONG* volume) PURE;
    STDMETHOD(put_Balance)(LONG balance) PURE;
    STDMETHOD(get_Balance)(LONG* balance) PURE;
};

// Offered by graphs whose file has pictures; they are never shown.
struct IVideoWindow : public IUnknown {
    STDMETHOD(put_AutoShow)(LONG autoShow) PURE;
    STDMETHOD(get_AutoShow)(LONG* autoShow) PURE;
    STDMETHOD(put_Visible)(LONG visible) PURE;
    STDMETHOD(get_Visible)(LONG* visible) PURE;
};
