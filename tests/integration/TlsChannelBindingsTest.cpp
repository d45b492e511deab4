// TlsServerEndPoint against certificates that the openssl tool makes, each checked against the
// fingerprint the same tool gives with the digest RFC 5929 names for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <negauth/TlsChannelBindings.h>
#include "harness/Process.h"
#include "harness/TemporaryDirectory.h"

namespace negauth::integration {
namespace {

using harness::FindProgram;
using harness::ProcessResult;
using harness::ReadFile;
using harness::RunProcess;
using harness::TemporaryDirectory;

using Bytes = std::vector<std::uint8_t>;

std::string Openssl() {
    static const std::string path = FindProgram("openssl");
    return path;
}

class TlsChannelBindingsTest : public ::testing::Test {
protected:
    // A self-signed certificate in DER: the key made with `keyArguments`, signed with `digest`
    // (empty for a key type that takes none).
    Bytes Certificate(const std::string& name, const std::vector<std::string>& keyArguments,
                      const std::string& digest) {
        const std::string key = directory / (name + ".key");
        const std::string der = directory / (name + ".der");
        std::vector<std::string> genkey = {Openssl(), "genpkey", "-out", key};
        genkey.insert(genkey.end(), keyArguments.begin(), keyArguments.end());
        EXPECT_EQ(RunProcess(genkey).exitCode, 0);
        std::vector<std::string> request = {
            Openssl(), "req", "-x509",    "-key", key,    "-subj", "/CN=www.example.com",
            "-days",   "1",   "-outform", "DER",  "-out", der};
        if (!digest.empty()) {
            request.push_back("-" + digest);
        }
        const ProcessResult made = RunProcess(request);
        EXPECT_EQ(made.exitCode, 0) << made.output;
        const std::string text = ReadFile(der);
        return Bytes(text.begin(), text.end());
    }

    // "tls-server-end-point:" and the certificate's fingerprint with `digest`, as openssl says.
    Bytes Expected(const std::string& name, const std::string& digest) {
        const ProcessResult fingerprint =
            RunProcess({Openssl(), "x509", "-inform", "DER", "-in", directory / (name + ".der"),
                        "-noout", "-fingerprint", "-" + digest});
        EXPECT_EQ(fingerprint.exitCode, 0) << fingerprint.output;
        std::string hex = fingerprint.output.substr(fingerprint.output.find('=') + 1);
        Bytes expected;
        const std::string prefix = "tls-server-end-point:";
        expected.assign(prefix.begin(), prefix.end());
        for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
            expected.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return expected;
    }

    TemporaryDirectory directory{"negauth-tls"};
};

TEST_F(TlsChannelBindingsTest, HashesWithTheSignatureDigestAndSha256ForWeakOnes) {
    struct Case {
        std::string name;
        std::vector<std::string> key;
        std::string signature;
        std::string bindingDigest;
    };
    const std::vector<std::string> rsa = {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"};
    const std::vector<std::string> ec = {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"};
    const Case cases[] = {
        {"rsa-sha256", rsa, "sha256", "sha256"},
        {"rsa-sha1", rsa, "sha1", "sha256"},
        {"rsa-sha512", rsa, "sha512", "sha512"},
        {"ecdsa-sha384", ec, "sha384", "sha384"},
    };
    for (const Case& c : cases) {
        const Bytes certificate = Certificate(c.name, c.key, c.signature);
        const auto bindings = TlsServerEndPoint(certificate);
        ASSERT_TRUE(bindings.has_value()) << c.name;
        EXPECT_EQ(*bindings, Expected(c.name, c.bindingDigest)) << c.name;
    }
}

TEST_F(TlsChannelBindingsTest, NothingForWhatHasNoBinding) {
    const Bytes ed25519 = Certificate("ed25519", {"-algorithm", "ED25519"}, "");
    EXPECT_EQ(TlsServerEndPoint(ed25519), std::nullopt) << "no digest of its own";
    Bytes trailing = Certificate("rsa", {"-algorithm", "RSA"}, "sha256");
    ASSERT_TRUE(TlsServerEndPoint(trailing).has_value());
    trailing.push_back(0);
    EXPECT_EQ(TlsServerEndPoint(trailing), std::nullopt) << "a byte after the certificate";
    trailing.resize(trailing.size() / 2);
    EXPECT_EQ(TlsServerEndPoint(trailing), std::nullopt) << "half a certificate";
    EXPECT_EQ(TlsServerEndPoint({}), std::nullopt);
}

}  // namespace
}  // namespace negauth::integration
