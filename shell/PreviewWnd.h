// The preview: a child window that covers the window the system hands over
// (the control panel's little monitor) with one still picture of the scene,
// stretched to it. Destroying it ends the program's message loop.
#pragma once
#include <windows.h>
#include <olectl.h>

class CPreviewWnd {
public:
    CPreviewWnd() = default;
    virtual ~CPreviewWnd();
    CPreviewWnd(const CPreviewWnd&) = delete;
    CPreviewWnd& operator=(const CPreviewWnd&) = delete;

    // Creates the window over the parent's client area, loads the picture
    // and shows it; false when the window cannot be created.
    bool Create(HWND parent);
    virtual BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD mapId = 0);
    HWND GetHwnd() const { return m_hWnd; }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The built-in picture; on any failure the picture stays null and the
    // window shows its background only.
    void LoadPicture();
    void OnPaint(HWND hwnd);

    HWND m_hWnd = nullptr;
    IPicture* m_picture = nullptr;  // owned
    OLE_XSIZE_HIMETRIC m_width = 0;
    OLE_YSIZE_HIMETRIC m_height = 0;
};
