// Symbol visibility of the public classes and helpers in the shared library. Everything else is
// compiled hidden; NEGAUTH_LOCAL keeps a member of an exported class inside the library where the
// platform allows it (ELF; a Windows DLL exports an exported class whole).
#pragma once

#if defined(_WIN32) && defined(NEGAUTH_SHARED)
#if defined(NEGAUTH_BUILDING)
#define NEGAUTH_API __declspec(dllexport)
#else
#define NEGAUTH_API __declspec(dllimport)
#endif
#elif defined(NEGAUTH_SHARED) && defined(NEGAUTH_BUILDING)
#define NEGAUTH_API __attribute__((visibility("default")))
#else
#define NEGAUTH_API
#endif

#if !defined(_WIN32) && defined(NEGAUTH_SHARED) && defined(NEGAUTH_BUILDING)
#define NEGAUTH_LOCAL __attribute__((visibility("hidden")))
#else
#define NEGAUTH_LOCAL
#endif
