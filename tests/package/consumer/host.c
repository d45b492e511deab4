/* A C host of the installed library: <negauth/negauth.h> through pkg-config's flags, nothing
   else of negauth. Exits 0 when the library is the header's ABI and answers a NULL handle. */
#include <negauth/negauth.h>

#include <stdio.h>

int main(void) {
    const negauth_result* result = NULL;
    if (!NEGAUTH_ABI_MATCHES()) {
        fprintf(stderr, "ABI %u, the header's %d\n", (unsigned)negauth_abi_version(),
                NEGAUTH_ABI_VERSION);
        return 1;
    }
    if (negauth_acceptor_step(NULL, "", 0, &result) != NEGAUTH_INVALID_HANDLE ||
        result->status != NEGAUTH_INVALID_HANDLE) {
        fprintf(stderr, "a NULL handle did not answer InvalidHandle\n");
        return 1;
    }
    printf("negauth %s, ABI %d\n", negauth_version(), NEGAUTH_ABI_VERSION);
    return 0;
}
