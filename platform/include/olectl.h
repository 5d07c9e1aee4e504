// OLE pictures: OleLoadPicture reads a JPEG or BMP image from a stream
// into an IPicture that draws itself, stretched, into a window's device
// context; with the movable global-memory blocks and the stream over them
// that feed it. Sizes are in HIMETRIC (0.01 mm) at 96 pixels per inch.
#pragma once
#include "objbase.h"
#include "winbase.h"

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif
#define CTL_E_INVALIDPICTURE ((HRESULT)0x800A01E1L)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070L)

#define PICTYPE_UNINITIALIZED (-1)
#define PICTYPE_NONE 0
#define PICTYPE_BITMAP 1

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

typedef LONG OLE_XPOS_HIMETRIC;
typedef LONG OLE_YPOS_HIMETRIC;
typedef LONG OLE_XSIZE_HIMETRIC;
typedef LONG OLE_YSIZE_HIMETRIC;

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID WINAPI GlobalLock(HGLOBAL memory);
BOOL WINAPI GlobalUnlock(HGLOBAL memory);
SIZE_T WINAPI GlobalSize(HGLOBAL memory);
// NULL on success, the block itself when it cannot be freed.
HGLOBAL WINAPI GlobalFree(HGLOBAL memory);

MIDL_INTERFACE_GUID(ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);
MIDL_INTERFACE_GUID(IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MIDL_INTERFACE_GUID(IPicture, 0x7BF80980, 0xBF32, 0x101A, 0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB);

struct ISequentialStream : IUnknown {
    STDMETHOD(Read)(void* buffer, ULONG bytes, ULONG* read) PURE;
    STDMETHOD(Write)(const void* buffer, ULONG bytes, ULONG* written) PURE;
};

struct IStream : ISequentialStream {
    STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) PURE;
    STDMETHOD(SetSize)(ULARGE_INTEGER size) PURE;
};
typedef IStream* LPSTREAM;

// A stream over a global block (a new one when `memory` is NULL), growing it
// as it is written; with deleteOnRelease the block is freed with the stream.
HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream);

struct IPicture : IUnknown {
    STDMETHOD(get_Type)(SHORT* type) PURE;
    STDMETHOD(get_Width)(OLE_XSIZE_HIMETRIC* width) PURE;
    STDMETHOD(get_Height)(OLE_YSIZE_HIMETRIC* height) PURE;
    // Draws the source rectangle (HIMETRIC, y counted up from the picture's
    // bottom edge: a negative height from y = height draws it upright) into
    // the destination rectangle (pixels) of the device context.
    STDMETHOD(Render)(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                      OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT metafileBounds) PURE;
};
typedef IPicture* LPPICTURE;

// Reads `size` bytes (0: the rest of the stream) and decodes them.
// CTL_E_INVALIDPICTURE for data that is no picture; E_NOINTERFACE for an
// interface other than IPicture or IUnknown.
HRESULT WINAPI OleLoadPicture(LPSTREAM stream, LONG size, BOOL runMode, REFIID riid, LPVOID* out);

// Test switch (platform/win32/ole): every Render from now on also hands the
// pixels it puts into the window (X8R8G8B8, top row first) to this function,
// with or without a display; NULL turns it off.
typedef void (*W32PictureRenderHook)(HWND window, int x, int y, int width, int height, const DWORD* pixels,
                                     void* context);
void W32SetPictureRenderHook(W32PictureRenderHook hook, void* context);
