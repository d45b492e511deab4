#include <negauth/TlsChannelBindings.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>

namespace negauth {

std::optional<std::vector<std::uint8_t>> TlsServerEndPoint(
    std::span<const std::uint8_t> derCertificate) {
    const unsigned char* next = derCertificate.data();
    const std::unique_ptr<X509, void (*)(X509*)> certificate(
        d2i_X509(nullptr, &next, static_cast<long>(derCertificate.size())), X509_free);
    // Trailing bytes would make the hash one of something other than the certificate.
    if (certificate == nullptr || next != derCertificate.data() + derCertificate.size()) {
        return std::nullopt;
    }
    int digestNid = NID_undef;
    if (X509_get_signature_info(certificate.get(), &digestNid, nullptr, nullptr, nullptr) != 1) {
        return std::nullopt;
    }
    if (digestNid == NID_md5 || digestNid == NID_sha1) {
        digestNid = NID_sha256;
    }
    const EVP_MD* digest = digestNid == NID_undef ? nullptr : EVP_get_digestbynid(digestNid);
    if (digest == nullptr) {
        return std::nullopt;
    }
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate.get(), digest, hash, &length) != 1) {
        return std::nullopt;
    }
    constexpr std::string_view kPrefix = "tls-server-end-point:";
    std::vector<std::uint8_t> bindings(kPrefix.begin(), kPrefix.end());
    bindings.insert(bindings.end(), hash, hash + length);
    return bindings;
}

}  // namespace negauth
