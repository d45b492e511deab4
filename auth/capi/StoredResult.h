// The negauth_result a handle answers: a Result kept in the handle with the C view of its
// strings, valid until the next call on that handle or its release.
#pragma once

#include <cstdint>
#include <string>

#include <negauth/Result.h>
#include <negauth/negauth.h>

namespace negauth::capi {

class StoredResult {
public:
    StoredResult() noexcept;
    StoredResult(const StoredResult&) = delete;
    StoredResult& operator=(const StoredResult&) = delete;

    // Keeps `result` and answers its view. Never raises: a log line that cannot be made for
    // want of memory is left empty.
    const negauth_result* Keep(Result&& result) noexcept;
    // A step that raised: the status alone, with no text that would need memory.
    const negauth_result* Fail(Status status) noexcept;
    const negauth_result* View() const noexcept { return &view_; }

private:
    void Point() noexcept;

    Result result_;
    std::string line_;
    negauth_result view_;
};

// The answer of a call that has no handle to keep it in (a NULL handle, no memory for one):
// static, with empty texts.
const negauth_result* FixedResult(Status status) noexcept;

// InternalError for a raised std::exception, OutOfMemory for std::bad_alloc; for the catch
// blocks of every entry point.
Status StatusOfCurrentException() noexcept;

}  // namespace negauth::capi
