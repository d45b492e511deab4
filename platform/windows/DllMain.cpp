// The entry point of negauth.dll. The process-wide acceptor credential starts out empty in every
// process the library is attached to; nothing else happens on any notification.
#include <windows.h>

#include "platform/ProcessAttach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        negauth::platform::ProcessAttached();
    }
    return TRUE;
}
