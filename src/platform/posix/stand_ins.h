// What Windows provides and Linux lacks, kept by the POSIX backend: windows
// that receive records, and a place for the debugger lines. The library's
// boundary exports them to hosts (vqlog.h); the core reaches them only
// through platform.h (IsLiveWindow, DeliverToWindow, EmitDebugText).
#ifndef DEVEZIVA_PLATFORM_POSIX_STAND_INS_H_
#define DEVEZIVA_PLATFORM_POSIX_STAND_INS_H_

#include <cstdint>

#include "platform/platform.h"

namespace vqlog::platform {

// A stand-in window's procedure, called synchronously for every message.
using WindowProc = intptr_t (*)(Window window, unsigned int message, uintptr_t wparam,
                                intptr_t lparam, void* context);
// Receives every debugger line, exactly as written.
using DebugSink = void (*)(const char* text, void* context);

// A new window whose messages go to proc with context. Handles are never
// reused. REQUIRES: proc is not null.
Window CreateStandInWindow(WindowProc proc, void* context);

// Destroys a window. False when it was no live window. Any thread may call
// the stand-ins at any time. When this returns, no call of the window's
// procedure runs on another thread, unless the caller is itself inside a
// procedure or sink (it then does not wait, so that two such threads cannot
// wait for each other).
bool DestroyStandInWindow(Window window);

// Sends the debugger lines to sink with context from now on; a null sink
// restores the default (standard error when VQLOG_DEBUG is set and not
// empty, else nowhere). When this returns, no call of the old sink runs on
// another thread, with the exception that DestroyStandInWindow names.
void SetDebugSink(DebugSink sink, void* context);

}  // namespace vqlog::platform

#endif  // DEVEZIVA_PLATFORM_POSIX_STAND_INS_H_
