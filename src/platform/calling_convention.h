// The calling conventions of what crosses into and out of Windows: COM
// methods (STDMETHODCALLTYPE) and Win32 callbacks and entry points of
// loaded libraries (CALLBACK, WINAPI). x64 has one convention and ignores
// both, but naming them keeps every declaration right should the target
// ever change; and the build says so if it does, since nothing else here
// is checked on any other target.
#pragma once

#ifdef _WIN32
#define KORVEL_COM_CALL __stdcall
#define KORVEL_WINAPI __stdcall
static_assert(sizeof(void*) == 8, "Korvel for Windows is built for x64 only");
#else
#define KORVEL_COM_CALL
#define KORVEL_WINAPI
#endif
