// One status for every outcome of every class and of the UTF-8 API, whatever the platform. The
// class's own number (a security status, or Basic's last-error value) travels beside it in
// Result::nativeStatus; Status::Ok means success everywhere, a Basic logon included. The
// statuses, their numbers and their categories are listed once, in <negauth/detail/StatusList.h>,
// with what each means; new ones are appended, so that every value keeps its number.
#pragma once

#include <cstdint>
#include <string_view>

#include <negauth/Export.h>

namespace negauth {

enum class Status : std::int32_t {
#define NEGAUTH_STATUS(name, number, kind, category) name,
#include <negauth/detail/StatusList.h>
#undef NEGAUTH_STATUS
};

// The enumerator's name ("Ok", "LogonDenied", ...), for logs. Never empty.
NEGAUTH_API std::string_view ToString(Status status) noexcept;

}  // namespace negauth
