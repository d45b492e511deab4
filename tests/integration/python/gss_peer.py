#!/usr/bin/env python3
"""A GSS-API peer this project did not write (python-gssapi over MIT krb5), for the interop
tests. It runs one exchange over SPNEGO and talks to the test line by line:

  gss_peer.py initiate [HEX]
                         Kerberos from the ticket cache to HTTP@localhost, mutual authentication;
                         with HEX, channel bindings whose application data are those bytes
  gss_peer.py accept [HEX]
                         the acceptor credential from the keytab and gss-ntlmssp's user file;
                         with HEX, channel bindings whose application data are those bytes

Lines from the test: "TOKEN <base64>". Lines to the test: "TOKEN <base64>" for a token to pass
on, "DONE <initiator name> <base64 of the last token, or -> [bound|unbound]" when the exchange
is complete (the acceptor says whether the initiator's channel bindings matched),
"ERROR <message>" when GSS-API refused it.
"""
import base64
import sys

import gssapi

SPNEGO = gssapi.OID.from_int_seq("1.3.6.1.5.5.2")


def send(*words):
    print(*words, flush=True)


def receive():
    words = sys.stdin.readline().split()
    if not words or words[0] != "TOKEN":
        raise SystemExit("expected a token line")
    return base64.b64decode(words[1]) if len(words) > 1 and words[1] != "-" else b""


def encode(token):
    return base64.b64encode(token or b"").decode() or "-"


def initiate(bindings=None):
    target = gssapi.Name("HTTP@localhost", gssapi.NameType.hostbased_service)
    channel = None
    if bindings is not None:
        channel = gssapi.raw.ChannelBindings(application_data=bytes.fromhex(bindings))
    context = gssapi.SecurityContext(name=target, mech=SPNEGO, usage="initiate",
                                     flags=gssapi.RequirementFlag.mutual_authentication,
                                     channel_bindings=channel)
    send("TOKEN", encode(context.step()))
    while True:
        token = context.step(receive())
        if context.complete:
            send("DONE", "-", encode(token))
            return
        send("TOKEN", encode(token))


def accept(bindings=None):
    credential = gssapi.Credentials(usage="accept", mechs=[SPNEGO])
    channel = None
    if bindings is not None:
        channel = gssapi.raw.ChannelBindings(application_data=bytes.fromhex(bindings))
    context = gssapi.SecurityContext(creds=credential, usage="accept", channel_bindings=channel)
    while True:
        reply = context.step(receive())
        if context.complete:
            # GSS_C_CHANNEL_BOUND_FLAG, which python-gssapi does not name.
            bound = "bound" if int(context.actual_flags) & 0x800 else "unbound"
            # gss-ntlmssp counts a NUL in the names it displays.
            send("DONE", str(context.initiator_name).rstrip("\0"), encode(reply), bound)
            return
        send("TOKEN", encode(reply))


def main():
    try:
        {"initiate": initiate, "accept": accept}[sys.argv[1]](*sys.argv[2:])
    except gssapi.exceptions.GSSError as error:
        send("ERROR", str(error).replace("\n", " "))


if __name__ == "__main__":
    main()
