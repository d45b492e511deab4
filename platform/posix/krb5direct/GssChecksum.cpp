#include "platform/posix/krb5direct/GssChecksum.h"

#include <algorithm>

#include "platform/posix/krb5direct/DirectAcceptor.h"

namespace negauth::platform::posix::krb5direct {
namespace {

constexpr krb5_cksumtype kGssChecksumType = 0x8003;

std::uint32_t LittleEndian(ByteView bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void PutBuffer(std::vector<std::uint8_t>& out, const gss_buffer_desc& buffer) {
    PutLittleEndian(out, static_cast<std::uint32_t>(buffer.length));
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.value);
    if (buffer.length > 0 && bytes != nullptr) {
        out.insert(out.end(), bytes, bytes + buffer.length);
    }
}

}  // namespace

std::optional<GssChecksum> ReadGssChecksum(ByteView contents) {
    if (contents.size() != 24 || LittleEndian(contents.first(4)) != 16) {
        return std::nullopt;
    }
    GssChecksum checksum;
    std::copy_n(contents.begin() + 4, 16, checksum.bindings.begin());
    checksum.flags = LittleEndian(contents.subspan(20, 4));
    return checksum;
}

std::optional<GssChecksum> ReadGssChecksum(const krb5_checksum* checksum) {
    if (checksum == nullptr || checksum->checksum_type != kGssChecksumType ||
        (checksum->length > 0 && checksum->contents == nullptr)) {
        return std::nullopt;
    }
    return ReadGssChecksum(ByteView(checksum->contents, checksum->length));
}

// The addresses' types and lengths and the application data's length, each four bytes little
// endian, before their bytes.
bool BindingsHash(krb5_context context, const gss_channel_bindings_struct& bindings,
                  std::array<std::uint8_t, 16>& hash) {
    std::vector<std::uint8_t> flat;
    PutLittleEndian(flat, bindings.initiator_addrtype);
    PutBuffer(flat, bindings.initiator_address);
    PutLittleEndian(flat, bindings.acceptor_addrtype);
    PutBuffer(flat, bindings.acceptor_address);
    PutBuffer(flat, bindings.application_data);
    krb5_data data{};
    data.magic = KV5M_DATA;
    data.length = static_cast<unsigned int>(flat.size());
    data.data = reinterpret_cast<char*>(flat.data());
    krb5_checksum sum{};
    if (krb5_c_make_checksum(context, CKSUMTYPE_RSA_MD5, nullptr, 0, &data, &sum) != 0) {
        return false;
    }
    const bool fits = sum.length == hash.size();
    if (fits) {
        std::copy_n(sum.contents, hash.size(), hash.begin());
    }
    krb5_free_checksum_contents(context, &sum);
    return fits;
}

}  // namespace negauth::platform::posix::krb5direct
