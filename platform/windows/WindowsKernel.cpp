// The seam's kernel calls, forwarded to Kernel32.
#include "platform/windows/SystemApi.h"

// winnt.h maps these names to the compiler's intrinsics, as the Windows SDK does; in this file
// they name the seam's functions again, which forward to the intrinsics.
#undef InterlockedIncrement
#undef InterlockedDecrement

namespace negauth::platform {

using windows::AsSystem;

void* LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    return ::LocalAlloc(uFlags, uBytes);
}

void* LocalFree(void* hMem) {
    return ::LocalFree(hMem);
}

SIZE_T LocalSize(void* hMem) {
    return ::LocalSize(hMem);
}

LONG InterlockedIncrement(volatile LONG* Addend) {
    return ::_InterlockedIncrement(AsSystem<volatile ::LONG>(Addend));
}

LONG InterlockedDecrement(volatile LONG* Addend) {
    return ::_InterlockedDecrement(AsSystem<volatile ::LONG>(Addend));
}

BOOL CloseHandle(HANDLE hObject) {
    return ::CloseHandle(hObject);
}

DWORD GetLastError() {
    return ::GetLastError();
}

void SetLastError(DWORD dwErrCode) {
    ::SetLastError(dwErrCode);
}

}  // namespace negauth::platform
