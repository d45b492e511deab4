// The detail of an object's most recent operation, as the operation builds it: each public
// operation begins it, notes the calls of the platform it made, and ends it with the status it
// returns or the error it raises. Building it never raises and changes nothing else: what it
// cannot allocate it leaves out. Internal to the library: it is installed only because the classes
// hold one, and a host reads it through LastStatusDetail().
#pragma once

#include <cstdint>
#include <exception>

#include <negauth/StatusDetail.h>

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

}  // namespace negauth
