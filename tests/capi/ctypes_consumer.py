#!/usr/bin/env python3
"""ctypes_consumer.py LIBRARY VERSION KEYTAB: a Python host over libnegauth.so's C interface
alone (ctypes, no binding): alice signs in to HTTP/localhost with her password as an explicit
identity, a wrong password is refused, and the result's strings are read by their lengths."""
import ctypes
import sys

ABI_VERSION = 1
OK, CONTINUE_NEEDED, INVALID_HANDLE, INVALID_PARAMETER = 0, 1, 13, 36
KERBEROS_ONLY = 1
MECHANISM_KERBEROS = 1


class Result(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int32), ("category", ctypes.c_int32),
                ("native_status", ctypes.c_int32), ("mechanism", ctypes.c_int32),
                ("reply_token", ctypes.c_char_p), ("reply_token_length", ctypes.c_size_t),
                ("user", ctypes.c_char_p), ("user_length", ctypes.c_size_t),
                ("domain", ctypes.c_char_p), ("domain_length", ctypes.c_size_t),
                ("detail", ctypes.c_char_p), ("detail_length", ctypes.c_size_t),
                ("native_source", ctypes.c_int32), ("sspi_status", ctypes.c_int32),
                ("win32_error", ctypes.c_int32), ("gss_major", ctypes.c_uint32),
                ("gss_minor", ctypes.c_uint32), ("pam_result", ctypes.c_int32),
                ("message", ctypes.c_char_p), ("message_length", ctypes.c_size_t)]

    def text(self, field):
        return ctypes.string_at(getattr(self, field), getattr(self, field + "_length")).decode()


class AcceptorOptions(ctypes.Structure):
    _fields_ = [("abi_version", ctypes.c_uint32),
                ("keytab", ctypes.c_char_p), ("keytab_length", ctypes.c_size_t),
                ("service_principal", ctypes.c_char_p),
                ("service_principal_length", ctypes.c_size_t),
                ("mechanisms", ctypes.c_int32), ("channel_bindings", ctypes.c_int32)]


class InitiatorOptions(ctypes.Structure):
    _fields_ = [("abi_version", ctypes.c_uint32),
                ("target", ctypes.c_char_p), ("target_length", ctypes.c_size_t),
                ("mechanisms", ctypes.c_int32),
                ("channel_bindings", ctypes.c_char_p),
                ("channel_bindings_length", ctypes.c_size_t),
                ("domain", ctypes.c_char_p), ("domain_length", ctypes.c_size_t),
                ("user", ctypes.c_char_p), ("user_length", ctypes.c_size_t),
                ("password", ctypes.c_char_p), ("password_length", ctypes.c_size_t)]


def load(path):
    lib = ctypes.CDLL(path)
    result_p = ctypes.POINTER(ctypes.POINTER(Result))
    handle_p = ctypes.POINTER(ctypes.c_void_p)
    signatures = {
        "negauth_abi_version": (ctypes.c_uint32, []),
        "negauth_version": (ctypes.c_char_p, []),
        "negauth_acceptor_config_create": (ctypes.c_int32,
                                           [ctypes.POINTER(AcceptorOptions), handle_p]),
        "negauth_acceptor_config_result": (ctypes.POINTER(Result), [ctypes.c_void_p]),
        "negauth_acceptor_config_release": (None, [ctypes.c_void_p]),
        "negauth_acceptor_create": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p,
                                                     ctypes.c_size_t, handle_p]),
        "negauth_acceptor_step": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p,
                                                   ctypes.c_size_t, result_p]),
        "negauth_acceptor_release": (None, [ctypes.c_void_p]),
        "negauth_initiator_create": (ctypes.c_int32,
                                     [ctypes.POINTER(InitiatorOptions), handle_p]),
        "negauth_initiator_step": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p,
                                                    ctypes.c_size_t, result_p]),
        "negauth_initiator_release": (None, [ctypes.c_void_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def text_option(value):
    data = value.encode()
    return data, len(data)


class Checks:
    failed = 0

    def __call__(self, held, what):
        print("%s: %s" % ("ok" if held else "FAILED", what))
        self.failed += 0 if held else 1


def sign_in(lib, acceptor_config, password):
    """Initiator with alice's password to the acceptor; the acceptor's result, or None when
    the initiator's first leg failed."""
    options = InitiatorOptions(abi_version=ABI_VERSION, mechanisms=KERBEROS_ONLY)
    options.target, options.target_length = text_option("HTTP@localhost")
    options.domain, options.domain_length = text_option("TEST.LOCAL")
    options.user, options.user_length = text_option("alice")
    options.password, options.password_length = text_option(password)
    initiator = ctypes.c_void_p()
    acceptor = ctypes.c_void_p()
    first = ctypes.POINTER(Result)()
    accepted = ctypes.POINTER(Result)()
    try:
        if lib.negauth_initiator_create(ctypes.byref(options), ctypes.byref(initiator)) != OK:
            return None, None
        if lib.negauth_initiator_step(initiator, None, 0, ctypes.byref(first)) != CONTINUE_NEEDED:
            print("   first leg: " + first.contents.text("detail"))
            return None, None
        token = first.contents.text("reply_token").encode()
        lib.negauth_acceptor_create(acceptor_config, None, 0, ctypes.byref(acceptor))
        lib.negauth_acceptor_step(acceptor, token, len(token), ctypes.byref(accepted))
        print("   acceptor: " + accepted.contents.text("detail"))
        outcome = accepted.contents
        last = ctypes.POINTER(Result)()
        proved = outcome.status == OK and lib.negauth_initiator_step(
            initiator, outcome.reply_token, outcome.reply_token_length, ctypes.byref(last)) == OK
        return (outcome.status, outcome.text("user"), outcome.text("domain"),
                outcome.mechanism), proved
    finally:
        lib.negauth_acceptor_release(acceptor)
        lib.negauth_initiator_release(initiator)


def main():
    library, version, keytab = sys.argv[1:4]
    lib = load(library)
    check = Checks()
    check(lib.negauth_abi_version() == ABI_VERSION, "the library's ABI version is 1")
    check(lib.negauth_version().decode() == version, "the library's version is " + version)

    nothing = ctypes.POINTER(Result)()
    check(lib.negauth_acceptor_step(None, b"x", 1, ctypes.byref(nothing)) == INVALID_HANDLE and
          nothing.contents.status == INVALID_HANDLE, "a NULL handle answers InvalidHandle")

    options = AcceptorOptions(abi_version=ABI_VERSION, mechanisms=KERBEROS_ONLY)
    options.keytab, options.keytab_length = text_option(keytab)
    config = ctypes.c_void_p()
    status = lib.negauth_acceptor_config_create(ctypes.byref(options), ctypes.byref(config))
    check(status == OK, "the acceptor's credential is acquired: " +
          lib.negauth_acceptor_config_result(config).contents.text("detail"))
    try:
        outcome, proved = sign_in(lib, config, "alice-Passw0rd")
        check(outcome == (OK, "alice", "TEST.LOCAL", MECHANISM_KERBEROS),
              "alice signs in with her password over Kerberos: %r" % (outcome,))
        check(proved is True, "the acceptor's reply proves the service to the initiator")
        outcome, _ = sign_in(lib, config, "not her password")
        check(outcome is None or outcome[0] != OK, "a wrong password signs nobody in")
    finally:
        lib.negauth_acceptor_config_release(config)
    print("%d failed" % check.failed)
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
