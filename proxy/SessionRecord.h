// What a session cookie carries, sealed: who signed in, when, and until when the cookie serves.
// Written and read as bytes here; the cookie's seal decides whether they are to be believed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "proxy/InboundAuth.h"

namespace negauth::proxy {

struct SessionRecord {
    Identity identity;
    std::chrono::system_clock::time_point issued;
    std::chrono::system_clock::time_point expires;  // the cookie's end, never after the ticket's
};

// None when a text is longer than a record can hold (65,535 bytes, or that many groups).
std::optional<std::vector<std::uint8_t>> EncodeRecord(const SessionRecord& record);
// None for bytes that are not exactly one record.
std::optional<SessionRecord> DecodeRecord(std::span<const std::uint8_t> bytes);

}  // namespace negauth::proxy
