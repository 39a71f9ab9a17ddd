// <windows.h> as the Windows-only files of fwupdater include it: without the min/max
// macros, and without the A/W name macros that would rename our own methods (windows.h
// turns GetProfileString into GetProfileStringW). Include it before any other header.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef GetProfileString
