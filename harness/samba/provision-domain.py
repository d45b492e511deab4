#!/usr/bin/python3
# provision-domain.py FOLDER KDC_PORT: a throwaway Active Directory domain (AD.TEST, NetBIOS
# ADTEST) provisioned into FOLDER, which must not exist: the template that each test process
# copies (harness/SambaDomain.h). Every path Samba writes is under FOLDER; the machine's own
# smb.conf, krb5.conf and /var/lib/samba are never read or written. Run with Debian's
# /usr/bin/python3, whose path has Samba's modules.
#
# Besides the domain: alice (in engineers, which is in staff), bob (in no group of ours), the
# front service websvc (HTTP/localhost, AES keys, allowed to delegate to HTTP/backend), the back
# service backsvc (HTTP/backend); FOLDER/http.keytab and FOLDER/backend.keytab with their keys;
# FOLDER/identities, one "name SID" a line.
import os
import subprocess
import sys

import ldb
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB

REALM = "AD.TEST"
PASSWORDS = {
    "alice": "Al1ce-Passw0rd!",
    "bob": "B0b-Passw0rd!",
    "websvc": "W3bsvc-Passw0rd!-front",
    "backsvc": "B4cksvc-Passw0rd!-back",
}
ADMIN_PASSWORD = "Adm1n-Passw0rd!"
AES_ONLY = "24"  # msDS-SupportedEncryptionTypes: AES128 and AES256, else Samba exports RC4 alone
TRUSTED_TO_AUTH_FOR_DELEGATION = 0x1000000
NORMAL_ACCOUNT = 0x200
DONT_EXPIRE_PASSWORD = 0x10000


def run(argv):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.exit("%s failed:\n%s" % (argv[0], done.stdout))


def main():
    folder, kdc_port = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(folder)
    empty = os.path.join(folder, "empty.conf")
    open(empty, "w").close()
    paths = {
        "interfaces": "127.0.0.1",
        "bind interfaces only": "yes",
        "netbios name": "DC",
        "pid directory": folder + "/run",
        "ncalrpc dir": folder + "/run/ncalrpc",
        "winbindd socket directory": folder + "/run/winbindd",
        "log file": folder + "/log/%m.log",
        "server services": "kdc winbindd",
        "krb5 port": kdc_port,
        "kpasswd port": "0",
    }
    options = ["--option=%s=%s" % item for item in paths.items()]
    run(["samba-tool", "domain", "provision", "-s", empty, "--targetdir=" + folder,
         "--realm=" + REALM, "--domain=ADTEST", "--server-role=dc", "--dns-backend=NONE",
         "--adminpass=" + ADMIN_PASSWORD] + options)
    os.remove(empty)
    conf = os.path.join(folder, "etc", "smb.conf")

    lp = LoadParm()
    lp.load(conf)
    db = SamDB(url=lp.private_path("sam.ldb"), session_info=system_session(), lp=lp)
    users = "CN=Users," + str(db.domain_dn())
    for name in ("alice", "bob"):
        db.newuser(name, PASSWORDS[name])
    for name in ("websvc", "backsvc"):
        db.newuser(name, PASSWORDS[name])
    for group in ("staff", "engineers"):
        db.newgroup(group)
    db.add_remove_group_members("engineers", ["alice"], add_members_operation=True)
    db.add_remove_group_members("staff", ["engineers"], add_members_operation=True)

    def modify(name, **attributes):
        message = ldb.Message()
        message.dn = ldb.Dn(db, "CN=%s,%s" % (name, users))
        for key, value in attributes.items():
            message[key] = ldb.MessageElement(value, ldb.FLAG_MOD_REPLACE, key)
        db.modify(message)

    for name in PASSWORDS:
        modify(name, userAccountControl=str(NORMAL_ACCOUNT | DONT_EXPIRE_PASSWORD))
    # S4U2Proxy needs the front's UPN to be its SPN.
    modify("websvc", servicePrincipalName=["HTTP/localhost"],
           userPrincipalName="HTTP/localhost@" + REALM,
           **{"msDS-SupportedEncryptionTypes": AES_ONLY,
              "msDS-AllowedToDelegateTo": ["HTTP/backend"],
              "userAccountControl": str(NORMAL_ACCOUNT | DONT_EXPIRE_PASSWORD |
                                        TRUSTED_TO_AUTH_FOR_DELEGATION)})
    modify("backsvc", servicePrincipalName=["HTTP/backend"],
           userPrincipalName="HTTP/backend@" + REALM,
           **{"msDS-SupportedEncryptionTypes": AES_ONLY})

    with open(os.path.join(folder, "identities"), "w") as out:
        for name in ("alice", "bob", "staff", "engineers", "Domain Users"):
            found = db.search(base=db.domain_dn(), expression="(sAMAccountName=%s)" % name,
                              attrs=["objectSid"])
            sid = db.schema_format_value("objectSid", found[0]["objectSid"][0]).decode()
            out.write("%s %s\n" % (name.replace(" ", "-"), sid))
    del db

    for principal, keytab in (("HTTP/localhost", "http.keytab"),
                              ("HTTP/backend", "backend.keytab")):
        run(["samba-tool", "domain", "exportkeytab", os.path.join(folder, keytab),
             "--principal=" + principal, "-s", conf])


if __name__ == "__main__":
    main()
