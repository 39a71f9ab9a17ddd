// The Windows platform's console control handler (platform_windows.cc), named here so that
// its test can call it as the system does, on a thread of its own.
#pragma once

#include "platform/windows_headers.h"

namespace fwu {

// Notes Ctrl+C, Ctrl+Break and a closing console as Platform::SetInterruptMode describes;
// TRUE when the event was ours to handle. For a closing console it returns only once the
// mode is kEndProcess again (the run is done), or after 30 s (the system ends the process
// about 5 s after the event in any case).
BOOL WINAPI NoteConsoleControl(DWORD event);

}  // namespace fwu
