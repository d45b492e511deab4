// GSS-API and PAM take UTF-8, but gss-ntlmssp converts user names with the C library's
// locale-dependent functions: in the "C" locale a process starts in, a name beyond ASCII fails
// to convert and the logon is refused. A backend call therefore runs with a UTF-8 character
// type on its own thread, leaving the host's process-wide locale alone.
#pragma once

#include <locale.h>

namespace negauth::platform::posix {

class Utf8ThreadLocale {
public:
    Utf8ThreadLocale() {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        if (utf8 != nullptr) {
            previous_ = uselocale(utf8);
        }
    }
    ~Utf8ThreadLocale() {
        if (previous_ != nullptr) {
            uselocale(previous_);
        }
    }
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

private:
    locale_t previous_ = nullptr;
};

}  // namespace negauth::platform::posix
