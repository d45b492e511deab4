// The one-line form of a detail that Describe gives, for the Result's Describe too.
#pragma once

#include <string>

#include <negauth/StatusDetail.h>

namespace negauth {

// `refusedWithoutNative`: a refusal that carries no native status (nothing reached a class), so
// the line names none instead of the detail's status.
std::u16string DescribeDetail(const StatusDetail& detail, bool refusedWithoutNative);

}  // namespace negauth
