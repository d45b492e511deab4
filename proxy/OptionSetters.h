// What the command line and the config file share: one setter per setting, and the checks of a
// value that both spell alike. A value refused raises OptionsError with the reason.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "proxy/Options.h"

namespace negauth::proxy {

// Applies one value of a setting: (the flag as the error should name it, the value).
using Setter = std::function<void(const std::string&, const std::string&)>;

// One row per setting, for the command line (--NAME) and the config file (NAME) alike.
std::map<std::string, Setter> SettersOf(Options& o);

[[noreturn]] void Usage(const std::string& why);
bool OnOff(const std::string& flag, const std::string& value);
// A header name is an RFC 9110 token: nothing that could end the field or start another.
std::string HeaderName(const std::string& flag, const std::string& value);
bool IsAllowList(const std::string& name);

}  // namespace negauth::proxy
