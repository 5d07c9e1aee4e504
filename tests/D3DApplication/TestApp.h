// A small application of the base for the tests: it draws a picture that
// moves with the frame timer (a dark blue field, a yellow square sliding to
// the right at 64 pixels a second of frame time, and a green bar that grows
// at the bottom), records the hooks the base calls, and lets a test drive the
// idle loop through OnIdle.
#pragma once
#include "D3DApplication/d3dapp.h"

#include <functional>
#include <string>
#include <vector>

class CTestApp : public CD3DApplication {
public:
    explicit CTestApp(std::string commandLine, std::string name = "testapp");

    HRESULT Configure() override;
    HRESULT InitDeviceObjects() override;
    HRESULT RestoreDeviceObjects() override;
    HRESULT UpdateFrame() override;
    HRESULT Render() override;
    HRESULT DeleteDeviceObjects() override;
    void OnIdle() override;
    void OnMonitorPower(bool on) override;
    void OnResume() override;
    void SelectDisplayMode(DWORD adapter) override;
    HRESULT AcceptDevice(D3DCAPS9* caps, DWORD behavior, D3DFORMAT format) override;
    LRESULT HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    const char* GetAppName() override { return m_name.c_str(); }

    // Draws the picture for frame time t into the current render target.
    static void DrawPicture(IDirect3DDevice9* device, UINT width, UINT height, double t);

    std::string m_name;
    // What Configure chooses.
    BOOL m_bConfigureWindowed = TRUE;
    HRESULT m_ConfigureResult = S_OK;
    HRESULT m_InitResult = S_OK;
    // AcceptDevice answers with this; it records what it was asked.
    std::function<HRESULT(DWORD behavior, D3DFORMAT format)> m_accept;
    // Called at the start of every idle pass with the pass number.
    std::function<void(CTestApp&, int pass)> m_onIdle;
    int m_nIdlePasses = 0;
    int m_nUpdates = 0;
    int m_nRenders = 0;
    std::vector<std::string> m_Hooks;       // hook calls in order
    std::vector<UINT> m_UserMessages;       // wParam of WM_USER to the main window
    std::vector<DWORD> m_UserMessageTicks;  // and when each came
};
