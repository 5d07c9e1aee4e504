#include "PreviewWnd.h"

namespace {
const char kClassName[] = "TarnhollowPreview";
}

CPreviewWnd::~CPreviewWnd() = default;

LRESULT CALLBACK CPreviewWnd::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CPreviewWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    LRESULT result = 0;
    if (self && self->ProcessWindowMessage(hwnd, message, wParam, lParam, result, 0))
        return result;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

bool CPreviewWnd::Create(HWND parent)
{
    RECT rc{};
    GetClientRect(parent, &rc);
    AdjustWindowRect(&rc, WS_CHILD | WS_VISIBLE, FALSE);
    static bool registered = false;
    if (!registered) {
        registered = true;
        WNDCLASSEXA cls{};
        cls.cbSize = sizeof cls;
        cls.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        cls.lpfnWndProc = WindowProc;
        cls.hInstance = GetModuleHandleA(nullptr);
        cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        cls.lpszClassName = kClassName;
        RegisterClassExA(&cls);
    }
    m_hWnd = CreateWindowExA(0, kClassName, "", WS_CHILD | WS_VISIBLE, rc.left, rc.top, rc.right - rc.left,
                             rc.bottom - rc.top, parent, nullptr, GetModuleHandleA(nullptr), this);
    if (!m_hWnd)
        return false;
    ShowWindow(m_hWnd, SW_SHOW);
    return true;
}

BOOL CPreviewWnd::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT& result, DWORD mapId)
{
    if (mapId != 0)
        return FALSE;
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        BeginPaint(hwnd, &paint);
        EndPaint(hwnd, &paint);
        result = 1;
        return TRUE;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        m_hWnd = nullptr;
        result = 1;
        return TRUE;
    }
    return FALSE;
}
