// A window's picture from memory: MIT-SHM images where the server offers
// them, plain images otherwise. On a software rasteriser the picture is in
// the process's memory already; a shared image lets the server copy it to
// the screen straight from there instead of through the connection.
#include "w32_glsurface.h"
#include "w32_user.h"
#include "win32/user/user.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <vector>

struct W32WindowPicture {
    struct Buffer {
        XImage* image = nullptr;
        XShmSegmentInfo shm{};
        std::vector<char> plain;  // without shared memory
        bool sent = false;        // the server may still read it
    };
    Display* dpy = nullptr;
    unsigned long xid = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    bool shared = false;
    int width = 0, height = 0;
    // One image: the round trip before it is written again waits for the
    // server's copy of the last picture, which a frame's time has finished.
    Buffer buffer;
    bool filling = false;  // handed out, not yet shown
    bool shown = false;
};

namespace {

void Release(W32WindowPicture& p, W32WindowPicture::Buffer& b)
{
    if (b.image && b.shm.shmaddr) {
        XShmDetach(p.dpy, &b.shm);
        XSync(p.dpy, False);
        shmdt(b.shm.shmaddr);
    }
    if (b.image) {
        b.image->data = nullptr;  // ours, not Xlib's
        XDestroyImage(b.image);
    }
    b = W32WindowPicture::Buffer{};
}

// A shared image of the picture's size; false when the server will not
// attach the segment (another machine's server, or no extension).
bool MakeShared(W32WindowPicture& p, W32WindowPicture::Buffer& b)
{
    b.image = XShmCreateImage(p.dpy, p.visual, unsigned(p.depth), ZPixmap, nullptr, &b.shm, unsigned(p.width),
                              unsigned(p.height));
    if (!b.image)
        return false;
    b.shm.shmid = shmget(IPC_PRIVATE, size_t(b.image->bytes_per_line) * size_t(p.height), IPC_CREAT | 0600);
    if (b.shm.shmid < 0) {
        Release(p, b);
        return false;
    }
    b.shm.shmaddr = b.image->data = static_cast<char*>(shmat(b.shm.shmid, nullptr, 0));
    b.shm.readOnly = True;
    const bool attached = b.shm.shmaddr != reinterpret_cast<char*>(-1) && w32u::HaveDisplay() &&
                          !w32u::XTrapped([&] { XShmAttach(p.dpy, &b.shm); });
    // Marked for removal now: it goes when both sides have detached, even if
    // this process dies.
    shmctl(b.shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (b.shm.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(b.shm.shmaddr);
        b.shm.shmaddr = nullptr;
        b.image->data = nullptr;
        XDestroyImage(b.image);
        b = W32WindowPicture::Buffer{};
        return false;
    }
    return true;
}

bool MakePlain(W32WindowPicture& p, W32WindowPicture::Buffer& b)
{
    b.plain.resize(size_t(p.width) * size_t(p.height) * 4);
    b.image = XCreateImage(p.dpy, p.visual, unsigned(p.depth), ZPixmap, 0, b.plain.data(), unsigned(p.width),
                           unsigned(p.height), 32, p.width * 4);
    if (b.image && b.image->bits_per_pixel == 32)
        return true;
    Release(p, b);
    return false;
}

}  // namespace

W32WindowPicture* W32PictureCreate(HWND hwnd)
{
    const unsigned long xid = hwnd ? W32XidFromWindow(hwnd) : 0;
    Display* dpy = static_cast<Display*>(W32XDisplay());
    XWindowAttributes wa{};
    if (!xid || !dpy || !XGetWindowAttributes(dpy, xid, &wa) || wa.depth < 24 || wa.visual->red_mask != 0xFF0000 ||
        wa.visual->green_mask != 0xFF00 || wa.visual->blue_mask != 0xFF)
        return nullptr;
    auto* p = new W32WindowPicture;
    p->dpy = dpy;
    p->xid = xid;
    p->visual = wa.visual;
    p->depth = wa.depth;
    p->gc = XCreateGC(dpy, xid, 0, nullptr);
    p->shared = XShmQueryExtension(dpy) != False;
    return p;
}

void W32PictureDestroy(W32WindowPicture* p)
{
    if (!p)
        return;
    Release(*p, p->buffer);
    XFreeGC(p->dpy, p->gc);
    XFlush(p->dpy);
    delete p;
}

void* W32PictureBuffer(W32WindowPicture* p, int width, int height, int* pitch)
{
    if (!p || width <= 0 || height <= 0 || !pitch)
        return nullptr;
    W32WindowPicture::Buffer& b = p->buffer;
    if (width != p->width || height != p->height) {
        Release(*p, b);
        p->width = width;
        p->height = height;
        p->shown = false;
    }
    if (b.sent) {
        // The server has had a whole frame for its copy: the round trip
        // finds it done.
        XSync(p->dpy, False);
        w32u::XEventsMayBeQueued();
        b.sent = false;
    }
    if (!b.image && !(p->shared && MakeShared(*p, b))) {
        p->shared = false;
        if (!MakePlain(*p, b))
            return nullptr;
    }
    p->filling = true;
    *pitch = b.image->bytes_per_line;
    return b.image->data;
}

BOOL W32PicturePut(W32WindowPicture* p, int x, int y)
{
    if (!p || !p->filling)
        return FALSE;
    W32WindowPicture::Buffer& b = p->buffer;
    if (b.shm.shmaddr) {
        XShmPutImage(p->dpy, p->xid, p->gc, b.image, 0, 0, x, y, unsigned(p->width), unsigned(p->height), False);
        b.sent = true;
    } else {
        XPutImage(p->dpy, p->xid, p->gc, b.image, 0, 0, x, y, unsigned(p->width), unsigned(p->height));
    }
    XFlush(p->dpy);
    p->shown = true;
    p->filling = false;
    return TRUE;
}

const void* W32PictureShown(W32WindowPicture* p, int* width, int* height, int* pitch)
{
    if (!p || !p->shown || !width || !height || !pitch)
        return nullptr;
    const W32WindowPicture::Buffer& b = p->buffer;
    *width = p->width;
    *height = p->height;
    *pitch = b.image->bytes_per_line;
    return b.image->data;
}

BOOL W32PictureShared(W32WindowPicture* p) { return p && p->shared ? TRUE : FALSE; }
