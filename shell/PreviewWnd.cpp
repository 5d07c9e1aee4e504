/*
 * Shows a built-in JPEG in a child window filling a given parent. Create makes the window and then
 * loads the picture, so the object has to stay alive while the window does: WindowProc finds it
 * through a pointer stored in the window. Painting stretches the picture to the client area, and
 * destruction of the window posts the quit message. A picture that can't be loaded doesn't make
 * Create fail.
 */
#include "PreviewWnd.h"

#include <cstring>

namespace {
const char kClassName[] = "TarnhollowPreview";
const int kPreviewPicture = 150;
}

// Drops the reference LoadPicture got from OleLoadPicture; the window itself is not destroyed
// here.
CPreviewWnd::~CPreviewWnd()
{
    if (m_picture)
        m_picture->Release();
}

// Resource bytes can't back a stream directly, so they are copied to a movable global block,
// wrapped in a stream and decoded from there. Each early return frees what has been acquired up to
// that point.
void CPreviewWnd::LoadPicture()
{
    const HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(kPreviewPicture), "JPEGFILE");
    if (!found)
        return;
    HGLOBAL resource = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    if (!resource || size == 0)
        return;
    // CreateStreamOnHGlobal needs a movable block, so a fixed one wouldn't do.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) {
        FreeResource(resource);
        return;
    }
    const void* from = LockResource(resource);
    void* to = GlobalLock(block);
    if (from && to)
        std::memcpy(to, from, size);
    // The copy is finished, so the lock is given back before the stream takes over the block.
    GlobalUnlock(block);
    FreeResource(resource);
    if (!from || !to) {
        GlobalFree(block);
        return;
    }
    IStream* stream = nullptr;
    // TRUE hands the block to the stream. Only if this call fails must it be freed here; freeing
    // it later as well would be a double free.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
        GlobalFree(block);
        return;
    }
    IPicture* picture = nullptr;
    if (SUCCEEDED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                                 reinterpret_cast<LPVOID*>(&picture)))) {
        m_picture = picture;
        // The size comes in HIMETRIC units, not pixels; OnPaint passes it as the source rectangle
        // and Render does the conversion.
        m_picture->get_Width(&m_width);
        m_picture->get_Height(&m_height);
    }
    stream->Release();  // frees the block
}

void CPreviewWnd::OnPaint(HWND hwnd)
{
    PAINTSTRUCT paint;
    // BeginPaint and EndPaint run even without a picture. They validate the window area, and
    // without them WM_PAINT would keep coming.
    const HDC dc = BeginPaint(hwnd, &paint);
    RECT client{};
    GetClientRect(hwnd, &client);
    // Picture coordinates count up from the bottom edge: starting there with
    // a negative height keeps the picture upright.
    if (m_picture && dc)
        m_picture->Render(dc, 0, 0, client.right - client.left, client.bottom - client.top, 0, m_height, m_width,
                          -m_height, nullptr);
    EndPaint(hwnd, &paint);
}

LRESULT CALLBACK CPreviewWnd::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The object pointer passed to CreateWindowExA arrives with this message. Anything sent
    // earlier finds no pointer and goes to DefWindowProcA.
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
    // The class belongs to the process, not the object, so a second preview reuses the first
    // registration.
    static bool registered = false;
    if (!registered) {
        registered = true;
        WNDCLASSEXA cls{};
        cls.cbSize = sizeof cls;
        cls.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        cls.lpfnWndProc = WindowProc;
        cls.hInstance = GetModuleHandleA(nullptr);
        cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        // A system colour used as class brush must be given as its index plus one.
        cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        cls.lpszClassName = kClassName;
        RegisterClassExA(&cls);
    }
    m_hWnd = CreateWindowExA(0, kClassName, "", WS_CHILD | WS_VISIBLE, rc.left, rc.top, rc.right - rc.left,
                             rc.bottom - rc.top, parent, nullptr, GetModuleHandleA(nullptr), this);
    if (!m_hWnd)
        return false;
    LoadPicture();
    ShowWindow(m_hWnd, SW_SHOW);
    return true;
}

BOOL CPreviewWnd::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT& result, DWORD mapId)
{
    if (mapId != 0)
        return FALSE;
    if (message == WM_PAINT) {
        OnPaint(hwnd);
        result = 1;
        return TRUE;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        // The handle is cleared because the window is going away; GetHwnd then returns null.
        m_hWnd = nullptr;
        result = 1;
        return TRUE;
    }
    return FALSE;
}
