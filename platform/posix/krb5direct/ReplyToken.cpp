#include "platform/posix/krb5direct/ReplyToken.h"

namespace negauth::platform::posix::krb5direct {

std::vector<std::uint8_t> FrameApRep(ByteView mechanism, ByteView apRep) {
    const std::size_t oid = HeaderSize(mechanism.size()) + mechanism.size();
    const std::size_t content = oid + 2 + apRep.size();
    std::vector<std::uint8_t> token;
    token.reserve(HeaderSize(content) + content);
    AppendItem(token, 0x60, content);
    AppendItem(token, 0x06, mechanism.size());
    Append(token, mechanism);
    token.push_back(0x02);
    token.push_back(0x00);
    Append(token, apRep);
    return token;
}

std::vector<std::uint8_t> AcceptCompleted(ByteView mechanism, ByteView mechanismReply) {
    // negState [0] ENUMERATED 0
    const std::size_t state = 5;
    const std::size_t oid = HeaderSize(mechanism.size()) + mechanism.size();
    const std::size_t supported = HeaderSize(oid) + oid;
    std::size_t response = 0;
    std::size_t octets = 0;
    if (!mechanismReply.empty()) {
        octets = HeaderSize(mechanismReply.size()) + mechanismReply.size();
        response = HeaderSize(octets) + octets;
    }
    const std::size_t sequence = state + supported + response;
    const std::size_t choice = HeaderSize(sequence) + sequence;
    std::vector<std::uint8_t> token;
    token.reserve(HeaderSize(choice) + choice);
    AppendItem(token, 0xA1, choice);
    AppendItem(token, 0x30, sequence);
    for (std::uint8_t octet : {0xA0, 0x03, 0x0A, 0x01, 0x00}) {
        token.push_back(octet);
    }
    AppendItem(token, 0xA1, oid);
    AppendItem(token, 0x06, mechanism.size());
    Append(token, mechanism);
    if (!mechanismReply.empty()) {
        AppendItem(token, 0xA2, octets);
        AppendItem(token, 0x04, mechanismReply.size());
        Append(token, mechanismReply);
    }
    return token;
}

}  // namespace negauth::platform::posix::krb5direct
