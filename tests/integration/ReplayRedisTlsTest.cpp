// The Redis replay store over TLS (rediss://) against Debian's redis-server on a TLS-only port,
// with certificates made here by the openssl tool: the store checks the server's certificate
// and its name, shows its own when the server asks, and logs in over the encrypted connection.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "common/Utf8Codec.h"
#include "harness/GssClient.h"
#include "harness/Process.h"
#include "harness/RedisServer.h"
#include "tests/integration/support/RealmEnvironment.h"

namespace negauth::integration {
namespace {

using harness::GssClient;
using harness::RedisServer;

const bool kRealm = RealmEnvironment::Register();

std::string Path(const std::string& name) {
    return RealmEnvironment::Realm().Path("tls-" + name);
}

void Openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), harness::FindProgram("openssl"));
    const harness::ProcessResult result = harness::RunProcess(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

// A P-256 key and a certificate for `subject`, signed by `ca` (self-signed when empty), with
// `extensions` (e.g. "subjectAltName=IP:127.0.0.1").
void Certificate(const std::string& name, const std::string& subject, const std::string& ca,
                 const std::string& extensions) {
    const std::string key = Path(name + ".key");
    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key});
    if (ca.empty()) {
        Openssl({"req", "-x509", "-new", "-key", key, "-subj", subject, "-days", "2", "-out",
                 Path(name + ".crt")});
        return;
    }
    std::ofstream(Path(name + ".ext")) << extensions << "\n";
    Openssl({"req", "-new", "-key", key, "-subj", subject, "-out", Path(name + ".csr")});
    Openssl({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path(ca + ".crt"), "-CAkey",
             Path(ca + ".key"), "-CAcreateserial", "-days", "2", "-extfile", Path(name + ".ext"),
             "-out", Path(name + ".crt")});
}

TEST(ReplayRedisTlsTest, TheStoreChecksTheServerAndShowsItsOwnCertificate) {
    Certificate("ca", "/CN=negauth test CA", "", "");
    Certificate("other-ca", "/CN=someone else's CA", "", "");
    Certificate("server", "/CN=redis", "ca", "subjectAltName=IP:127.0.0.1");
    Certificate("misnamed", "/CN=redis", "ca", "subjectAltName=DNS:elsewhere.example");
    Certificate("client", "/CN=negauth", "ca", "extendedKeyUsage=clientAuth");
    const auto server = [](const std::string& name) {
        return std::vector<std::string>{
            "--tls-cert-file",    Path(name + ".crt"), "--tls-key-file", Path(name + ".key"),
            "--tls-ca-cert-file", Path("ca.crt"),      "--requirepass",  "tls-Pw"};
    };
    RedisServer redis(RealmEnvironment::Realm().Path(""), server("server"),
                      RedisServer::Transport::Tls);
    RedisServer misnamed(RealmEnvironment::Realm().Path(""), server("misnamed"),
                         RedisServer::Transport::Tls);

    struct Case {
        const RedisServer* server;
        std::string ca;
        bool clientCertificate;
        const char* named;  // in the refusal's detail; nullptr: accepted
    };
    const std::vector<Case> cases = {
        {&redis, "ca", true, nullptr},
        {&redis, "other-ca", true, "its certificate: self-signed certificate in certificate chain"},
        {&misnamed, "ca", true, "its certificate: IP address mismatch"},
        // TLS 1.3 tells a client that showed none only once the handshake is over: the alert
        // ("certificate required") or a reset connection, whichever the store meets first.
        {&redis, "ca", false, "the replay store over TLS: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.server->Port()) + " " + c.ca + " " +
                     (c.clientCertificate ? "with" : "without") + " a client certificate");
        AcceptorOptions options;
        options.keytab = RealmEnvironment::Realm().Path("keytab");
        options.replayStore.kind = ReplayStoreKind::Redis;
        options.replayStore.address =
            "rediss://:tls-Pw@127.0.0.1:" + std::to_string(c.server->Port()) + "/tls:";
        options.replayStore.tlsCaFile = Path(c.ca + ".crt");
        if (c.clientCertificate) {
            options.replayStore.tlsCertificateFile = Path("client.crt");
            options.replayStore.tlsKeyFile = Path("client.key");
        }
        const auto created = AcceptorConfig::Create(options);
        ASSERT_NE(created.config, nullptr) << Describe(created.result);
        std::string token;
        ConvertUtf16ToUtf8(EncodeBase64(GssClient::KerberosFromCache().Step()), token);
        const Result result = Acceptor(created.config).Step(token);
        if (c.named == nullptr) {
            EXPECT_EQ(result.status, Status::Ok) << Describe(result);
            // The tag went over TLS into the store.
            const std::string keys =
                harness::RunProcess({harness::FindProgram("redis-cli"), "--tls", "--cacert",
                                     Path("ca.crt"), "--cert", Path("client.crt"), "--key",
                                     Path("client.key"), "--no-auth-warning", "-a", "tls-Pw", "-p",
                                     std::to_string(c.server->Port()), "dbsize"})
                    .output;
            EXPECT_EQ(keys, "1\n");
            continue;
        }
        EXPECT_EQ(result.status, Status::ReplayStoreUnavailable) << Describe(result);
        EXPECT_NE(result.detail.message.find(c.named), std::string::npos) << result.detail.message;
        EXPECT_EQ(result.detail.message.find("tls-Pw"), std::string::npos);
    }
}

}  // namespace
}  // namespace negauth::integration
