// The detail of an object's most recent operation, as the operation builds it: each public
// operation begins it, makes through it the calls whose answer the platform describes, and ends
// it with the status it returns or the error it raises. Building it never raises and changes
// nothing else: what it cannot allocate it leaves out. Internal to the library: it is installed
// only because the classes hold one, and a host reads it through LastStatusDetail().
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

#include <negauth/StatusDetail.h>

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

}  // namespace negauth
