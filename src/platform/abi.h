// The calling convention of the device access component's methods. The real component is
// a 32-bit Windows COM server whose methods are __stdcall; elsewhere the platform's
// default convention is used.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define FWU_STDCALL __stdcall
#else
#define FWU_STDCALL
#endif
