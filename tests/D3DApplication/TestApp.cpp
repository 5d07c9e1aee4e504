// The tests' application of the base.
#include "TestApp.h"

#include "Utils/Timer.h"

#include <cmath>

CTestApp::CTestApp(std::string commandLine, std::string name)
    : CD3DApplication(std::move(commandLine)), m_name(std::move(name))
{
    m_strWindowTitle = "Test Application";
}

// The test chooses the window mode and the result beforehand. The hook is recorded before the
// result is returned, so a failing Configure appears in m_Hooks too.
HRESULT CTestApp::Configure()
{
    m_Hooks.push_back("Configure");
    m_bWindowed = m_bConfigureWindowed;
    return m_ConfigureResult;
}

HRESULT CTestApp::InitDeviceObjects()
{
    m_Hooks.push_back("InitDeviceObjects");
    return m_InitResult;
}

HRESULT CTestApp::RestoreDeviceObjects()
{
    m_Hooks.push_back("RestoreDeviceObjects");
    // As the product does: reset the device, then let time run again.
    const HRESULT hr = m_pd3dDevice->Reset(&m_d3dpp);
    // Time resumes only after a successful reset; on failure the timer is left alone and the error
    // goes back to the base.
    if (SUCCEEDED(hr))
        m_pFrameTimer->Resume();
    return hr;
}

HRESULT CTestApp::UpdateFrame()
{
    ++m_nUpdates;
    return S_OK;
}

HRESULT CTestApp::DeleteDeviceObjects()
{
    m_Hooks.push_back("DeleteDeviceObjects");
    return S_OK;
}

// The callback receives the number before it is raised, so the first pass is 0 and m_nIdlePasses
// equals the number of finished passes between calls.
void CTestApp::OnIdle()
{
    if (m_onIdle)
        m_onIdle(*this, m_nIdlePasses);
    ++m_nIdlePasses;
}

void CTestApp::OnMonitorPower(bool on) { m_Hooks.push_back(on ? "OnMonitorPower(on)" : "OnMonitorPower(off)"); }
void CTestApp::OnResume() { m_Hooks.push_back("OnResume"); }
void CTestApp::SelectDisplayMode(DWORD adapter)
{
    m_Hooks.push_back("SelectDisplayMode(" + std::to_string(adapter) + ")");
    // As the product does without settings of its own: the desktop's mode.
    AdapterInfo& a = m_Adapters[adapter];
    // The mode is stored as an index into the adapter's list, in the entry of the device currently
    // selected for it.
    a.devices[a.dwCurrentDevice].dwCurrentMode = FindDisplayModeIndex(adapter, a.d3ddmDesktop);
}

// Without a callback all devices are accepted; the capabilities are not passed on to the callback.
HRESULT CTestApp::AcceptDevice(D3DCAPS9*, DWORD behavior, D3DFORMAT format)
{
    return m_accept ? m_accept(behavior, format) : S_OK;
}

// Notes WM_USER messages to the main window, with value and tick at the same index of the two
// vectors, and then still hands each message to the base.
LRESULT CTestApp::HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_USER && hWnd == m_hWnd) {
        m_UserMessages.push_back(UINT(wParam));
        m_UserMessageTicks.push_back(GetTickCount());
    }
    return CD3DApplication::HandleMessage(hWnd, msg, wParam, lParam);
}

HRESULT CTestApp::Render()
{
    // Counted before BeginScene, so a frame that fails there is included.
    ++m_nRenders;
    if (FAILED(m_pd3dDevice->BeginScene()))
        return E_FAIL;
    DrawPicture(m_pd3dDevice, m_d3dsdBackBuffer.Width, m_d3dsdBackBuffer.Height, m_pFrameTimer->GetTime());
    m_pd3dDevice->EndScene();
    return S_OK;
}

void CTestApp::DrawPicture(IDirect3DDevice9* device, UINT width, UINT height, double t)
{
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(24, 32, 72), 1.0f, 0);
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    const auto quad = [&](float left, float top, float right, float bottom, D3DCOLOR color) {
        // Direct3D 9 places pixel centres on whole coordinates, so shifting by half a pixel makes
        // the edges fall between pixels.
        const Vertex v[4] = {{left - 0.5f, top - 0.5f, 0, 1, color},
                             {right - 0.5f, top - 0.5f, 0, 1, color},
                             {left - 0.5f, bottom - 0.5f, 0, 1, color},
                             {right - 0.5f, bottom - 0.5f, 0, 1, color}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    };
    // All states the picture depends on are set on each call, so the result does not depend on
    // what was drawn on the device before.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    const float w = float(width), h = float(height);
    const float size = h / 6;
    // The square wraps at the right edge: at 11 s on a width of 640, 704 pixels become 64. The bar
    // below moves at half that speed and stands at 352.
    const float x = float(std::fmod(t * 64.0, double(w)));
    quad(x, h / 3, x + size, h / 3 + size, D3DCOLOR_XRGB(240, 210, 40));
    const float bar = float(std::fmod(t * 32.0, double(w)));
    quad(0, h - h / 12, bar, h, D3DCOLOR_XRGB(40, 200, 90));
}
