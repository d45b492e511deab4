#!/usr/bin/env python3
"""Client tokens from python-gssapi over MIT krb5 for the direct Kerberos path's differential
test, one exchange per case, talking to the test line by line:

  direct_corpus.py [NAME...]   (the cases named, or every case)

For each case the script writes "CASE <name> <base64 token> <hex channel bindings or ->" and
reads "REPLY <base64 or ->", the acceptor's answer; it then writes "VERIFIED" when its context
completed on that answer (with mutual authentication, the AP-REP checked), "UNVERIFIED <message>"
when GSS-API refused it. A case the realm cannot make is "SKIP <name> <message>". The last line
is "END".
"""
import base64
import sys

import gssapi
import gssapi.raw

SPNEGO = gssapi.OID.from_int_seq("1.3.6.1.5.5.2")
KERBEROS = gssapi.OID.from_int_seq("1.2.840.113554.1.2.2")
F = gssapi.RequirementFlag
BINDINGS = b"tls-server-end-point:" + bytes(range(32))

# name, mechanism, flags, channel bindings, session key types allowed (None: the realm's)
CASES = [
    ("spnego-mutual", SPNEGO, F.mutual_authentication, None, None),
    ("spnego-plain", SPNEGO, F.out_of_sequence_detection, None, None),
    ("spnego-all-flags", SPNEGO, F.mutual_authentication | F.replay_detection |
     F.out_of_sequence_detection | F.confidentiality | F.integrity, None, None),
    ("raw-mutual", KERBEROS, F.mutual_authentication, None, None),
    ("raw-plain", KERBEROS, F.integrity, None, None),
    ("spnego-bound", SPNEGO, F.mutual_authentication, BINDINGS, None),
    ("raw-bound", KERBEROS, F.mutual_authentication, BINDINGS, None),
    ("aes128-sha1", KERBEROS, F.mutual_authentication, None, [17]),
    ("aes256-sha1", KERBEROS, F.mutual_authentication, None, [18]),
    ("aes128-sha256", KERBEROS, F.mutual_authentication, None, [19]),
    ("aes256-sha384", KERBEROS, F.mutual_authentication, None, [20]),
    ("rc4-hmac", KERBEROS, F.mutual_authentication, None, [23]),
    ("dce-style", SPNEGO, F.mutual_authentication | F.dce_style, None, None),
    ("identify", SPNEGO, F.mutual_authentication | F.identify, None, None),
    ("extended-error", SPNEGO, F.mutual_authentication | F.extended_error, None, None),
    ("delegate", SPNEGO, F.mutual_authentication | F.delegate_to_peer, None, None),
]


def send(*words):
    print(*words, flush=True)


def encode(token):
    return base64.b64encode(token or b"").decode() or "-"


def reply():
    words = sys.stdin.readline().split()
    if len(words) < 2 or words[0] != "REPLY":
        raise SystemExit("expected a reply line")
    return base64.b64decode(words[1]) if words[1] != "-" else b""


def run(name, mech, flags, bindings, enctypes):
    target = gssapi.Name("HTTP@localhost", gssapi.NameType.hostbased_service)
    credential = gssapi.Credentials(usage="initiate")
    if enctypes is not None:
        gssapi.raw.krb5_set_allowable_enctypes(credential, enctypes)
    channel = None
    if bindings is not None:
        channel = gssapi.raw.ChannelBindings(application_data=bindings)
    context = gssapi.SecurityContext(name=target, mech=mech, usage="initiate", flags=flags,
                                     creds=credential, channel_bindings=channel)
    try:
        token = context.step()
    except gssapi.exceptions.GSSError as error:
        send("SKIP", name, str(error).replace("\n", " "))
        return
    send("CASE", name, encode(token), bindings.hex() if bindings else "-")
    answer = reply()
    try:
        if not context.complete:
            context.step(answer)
        send("VERIFIED" if context.complete else "UNVERIFIED incomplete")
    except gssapi.exceptions.GSSError as error:
        send("UNVERIFIED", str(error).replace("\n", " "))


def main():
    wanted = set(sys.argv[1:])
    for case in CASES:
        if not wanted or case[0] in wanted:
            run(*case)
    send("END")


if __name__ == "__main__":
    main()
