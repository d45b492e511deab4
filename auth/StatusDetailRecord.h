// The detail of an object's most recent operation, as the operation builds it: each public
// operation begins it, makes through it the calls whose answer the platform describes, and ends
// it with the status it returns or the error it raises. Building it never raises and changes
// nothing else: what it cannot allocate it leaves out.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

#include "auth/StatusDetail.h"

namespace negauth {

class StatusDetailRecord {
public:
    const StatusDetail& Detail() const noexcept { return detail_; }

    // An operation begins; it has asked the platform nothing yet.
    void Begin() noexcept { platformCalled_ = false; }
    // Makes a call whose answer the platform describes (GetLastStatusDetail: acquiring,
    // accepting, initiating, completing, the token query, the logon) and returns its result; the
    // detail then reads what the platform said. The one way the classes make such a call.
    template <typename Function, typename... Arguments>
    auto Call(Function&& function, Arguments&&... arguments) {
        auto result = std::forward<Function>(function)(std::forward<Arguments>(arguments)...);
        platformCalled_ = true;
        return result;
    }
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
