/* A host built for the MSVC ABI (clang --target=i686-pc-windows-msvc, lld-link against
   negauth.lib, made from negauth.def) that uses the C interface and Win32 alone: no C++ runtime,
   no C runtime. Under Wine, in the realm's environment (with-realm.sh), it checks the DLL's
   versions and version resource, the interface's contract, and what its calls reach of Wine's
   security packages. Exits 0 when every check held. */
#include <negauth/negauth.h>

#include "Win32.h"

/* What the compiler may call for structure copies and zeroing. */
void* memset(void* to, int value, size_t length);
void* memcpy(void* to, const void* from, size_t length);
void* memset(void* to, int value, size_t length) {
    volatile unsigned char* bytes = (volatile unsigned char*)to;
    while (length-- > 0) {
        *bytes++ = (unsigned char)value;
    }
    return to;
}
void* memcpy(void* to, const void* from, size_t length) {
    volatile unsigned char* out = (volatile unsigned char*)to;
    const unsigned char* in = (const unsigned char*)from;
    while (length-- > 0) {
        *out++ = *in++;
    }
    return to;
}

static int failures;

static size_t length_of(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

static int same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static void say(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)length_of(text), &written, 0);
}

static void check(int held, const char* what) {
    say(held ? "ok: " : "FAILED: ");
    say(what);
    say("\n");
    failures += held ? 0 : 1;
}

static void show(const char* what, const negauth_result* result) {
    say("   ");
    say(what);
    say(": ");
    say(result->detail);
    say("\n");
}

/* The resource's fixed file version is the project's. */
static void check_version_resource(void) {
    static char path[512];
    static unsigned char block[4096];
    FIXED_FILE_INFO* fixed = 0;
    unsigned length = 0;
    DWORD size = 0;
    const DWORD ms = ((DWORD)NEGAUTH_VERSION_MAJOR << 16) | NEGAUTH_VERSION_MINOR;
    const DWORD ls = (DWORD)NEGAUTH_VERSION_PATCH << 16;

    GetModuleFileNameA(GetModuleHandleA("negauth.dll"), path, sizeof path);
    size = GetFileVersionInfoSizeA(path, 0);
    check(size > 0 && size <= sizeof block && GetFileVersionInfoA(path, 0, sizeof block, block) &&
              VerQueryValueA(block, "\\", (void**)&fixed, &length) && fixed != 0 &&
              fixed->dwSignature == 0xFEEF04BD && fixed->dwFileVersionMS == ms &&
              fixed->dwFileVersionLS == ls && fixed->dwProductVersionMS == ms,
          "negauth.dll carries the project's version in its version resource");
}

/* What the C interface reaches of Wine's security packages. No Negotiate exchange of the UTF-8
   API runs under Wine 8 (docs/windows.md): its Kerberos package reads the identity record that
   restricts Negotiate's packages (SEC_WINNT_AUTH_IDENTITY_EXW, which AcceptorConfig and
   Initiator pass) as the older record and faults, so this host makes neither. */
static void check_under_wine(void) {
    negauth_acceptor_options options = NEGAUTH_ACCEPTOR_OPTIONS_INIT;
    negauth_acceptor_config* config = 0;
    negauth_acceptor* acceptor = (negauth_acceptor*)&options;
    negauth_basic_logon* logon = 0;
    const negauth_result* result = 0;
    int status = 0;

    /* Windows has no keytab: refused before the system is asked. */
    options.keytab = "C:\\http.keytab";
    options.keytab_length = length_of(options.keytab);
    status = negauth_acceptor_config_create(&options, &config);
    show("a configuration with a keytab", negauth_acceptor_config_result(config));
    check(status == NEGAUTH_UNSUPPORTED_FUNCTION && config != 0 &&
              negauth_acceptor_config_result(config)->status == NEGAUTH_UNSUPPORTED_FUNCTION,
          "a keytab is refused on Windows, with a handle that tells so");
    check(negauth_acceptor_create(config, 0, 0, &acceptor) == NEGAUTH_NO_ACCEPTOR_CREDENTIAL &&
              acceptor == 0,
          "a refused configuration makes no acceptor");
    negauth_acceptor_config_release(config);

    check(negauth_basic_logon_create(&logon) == NEGAUTH_OK, "a Basic logon is made");
    status = negauth_basic_check(logon, "TEST", 4, "alice", 5, "alice-Passw0rd", 14, &result);
    show("Basic check", result);
    check(status == NEGAUTH_OK && same_text(result->user, "alice") &&
              same_text(result->domain, "TEST") && negauth_basic_logon_token(logon) != 0,
          "a Basic check reaches LogonUserW (Wine's stub accepts it with a token)");
    check(negauth_basic_check(logon, "TEST", 4, "alice", 5, "", 0, &result) ==
                  NEGAUTH_EMPTY_PASSWORD &&
              negauth_basic_logon_token(logon) != 0,
          "an empty password is never tried, and the token held stays");
    negauth_basic_logon_release(logon);
}

int mainCRTStartup(void) {
    const negauth_result* result = 0;
    check(NEGAUTH_ABI_MATCHES(), "the DLL's ABI version is the header's");
    check(same_text(negauth_version(), NEGAUTH_EXPECTED_VERSION), "the DLL's version");
    check(negauth_initiator_step(0, 0, 0, &result) == NEGAUTH_INVALID_HANDLE &&
              result->status == NEGAUTH_INVALID_HANDLE,
          "a NULL handle answers InvalidHandle");
    check_version_resource();
    check_under_wine();
    say(failures == 0 ? "0 failed\n" : "some failed\n");
    ExitProcess(failures == 0 ? 0 : 1);
}
