/* The few Win32 calls the MSVC-ABI consumer makes, declared here: it is built with clang for
   i686-pc-windows-msvc without the Windows SDK, whose headers this machine does not have, and
   without any C runtime. */
#ifndef NEGAUTH_TESTS_WIN32_H
#define NEGAUTH_TESTS_WIN32_H

#include <stddef.h>
#include <stdint.h>

#define WINAPI __stdcall
#define WIN32_IMPORT __declspec(dllimport)

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;
typedef uint16_t WCHAR;

/* kernel32 */
WIN32_IMPORT HANDLE WINAPI GetStdHandle(DWORD which);
WIN32_IMPORT BOOL WINAPI WriteFile(HANDLE file, const void* data, DWORD length, DWORD* written,
                                   void* overlapped);
WIN32_IMPORT DWORD WINAPI GetEnvironmentVariableA(const char* name, char* value, DWORD size);
WIN32_IMPORT HANDLE WINAPI GetModuleHandleA(const char* name);
WIN32_IMPORT DWORD WINAPI GetModuleFileNameA(HANDLE module, char* path, DWORD size);
WIN32_IMPORT __declspec(noreturn) void WINAPI ExitProcess(unsigned code);
#define STD_OUTPUT_HANDLE ((DWORD)-11)

/* version */
WIN32_IMPORT DWORD WINAPI GetFileVersionInfoSizeA(const char* path, DWORD* ignored);
WIN32_IMPORT BOOL WINAPI GetFileVersionInfoA(const char* path, DWORD ignored, DWORD size,
                                             void* data);
WIN32_IMPORT BOOL WINAPI VerQueryValueA(const void* block, const char* what, void** value,
                                        unsigned* length);
typedef struct {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD rest[7];
} FIXED_FILE_INFO;

#endif
