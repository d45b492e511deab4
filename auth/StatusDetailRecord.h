// The detail of an object's most recent operation, as the operation builds it: each public
// operation begins it, notes the calls of the platform it made, and ends it with the status it
// returns or the error it raises. Building it never raises and changes nothing else: what it
// cannot allocate it leaves out.
#pragma once

#include <cstdint>
#include <exception>

#include "auth/StatusDetail.h"

namespace negauth {

class StatusDetailRecord {
public:
    const StatusDetail& Detail() const noexcept { return detail_; }

    // An operation begins; it has asked the platform nothing yet.
    void Begin() noexcept { platformCalled_ = false; }
    // The operation made a call whose answer the platform describes (GetLastStatusDetail).
    void PlatformCalled() noexcept { platformCalled_ = true; }
    // The operation returns `status`, read as `category`.
    void Returned(std::int32_t status, StatusCategory category) noexcept;
    // The operation raises `error` instead of returning.
    void Raised(const std::exception_ptr& error) noexcept;

private:
    void Record(std::optional<std::int32_t> status, StatusCategory category) noexcept;

    StatusDetail detail_;
    bool platformCalled_ = false;
};

// How a raised error reads: out of memory, a malformed token (text that is not base64, an absent
// token) or anything else.
StatusCategory CategoryOfError(const std::exception_ptr& error) noexcept;

}  // namespace negauth
