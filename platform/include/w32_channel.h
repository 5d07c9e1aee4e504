// The per-user channel that carries messages to windows of other processes.
// Every process with an X connection listens on an abstract Unix socket
// ("\0w32-messages-<pid>", SOCK_SEQPACKET); a post to another process's
// window connects to the owner's socket (its pid from _NET_WM_PID) and sends
// one record. The receiver reads the sender's credentials from the kernel
// (SO_PEERCRED) and posts only what a process of its own user sent; X client
// messages, which carry no sender, no longer deliver registered messages.
// Kept out of windows.h: only the layer's tests use it.
#pragma once
#include "windows.h"

#include <cstdint>

// One message on the wire, native byte order (both ends are on this machine).
struct W32ChannelRecord {
    uint64_t xid;      // the receiver's X window
    uint32_t message;
    uint32_t reserved; // 0
    uint64_t wParam;
    int64_t lParam;
};

// The abstract socket address of a process's channel (without the leading
// zero byte).
void W32ChannelName(DWORD pid, char* name, size_t size);

// Test switch: the user id whose messages are accepted (default, and after
// -1: the process's own effective user id).
void W32SetChannelAcceptedUid(long uid);

// The sender of the last record refused for its user id; false when none was.
BOOL W32LastRefusedSender(DWORD* pid, DWORD* uid);
