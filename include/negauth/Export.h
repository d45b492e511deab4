// Symbol visibility of the public classes and helpers in the shared library.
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
