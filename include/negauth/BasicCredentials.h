// The credentials of a Basic scheme's Authorization header (RFC 7617), decoded, in UTF-8. They
// hold a password: every copy the object makes or leaves behind is wiped before its memory goes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <negauth/Export.h>

namespace negauth {

class NEGAUTH_API BasicCredentials {
public:
    // Copies of the texts, which need not be UTF-8 here (BasicLogon checks them).
    BasicCredentials(std::string_view domain, std::string_view user, std::string_view password);
    // The object moved from holds empty texts; the texts themselves are not copied.
    BasicCredentials(BasicCredentials&& other) noexcept;
    BasicCredentials& operator=(BasicCredentials&& other) noexcept;
    BasicCredentials(const BasicCredentials&) = delete;
    BasicCredentials& operator=(const BasicCredentials&) = delete;
    // Wipes the texts.
    ~BasicCredentials();

    // Decodes the text after "Basic ": base64 of "user:password", split at the first ':' (a
    // password may hold more), where "DOMAIN\user" names the domain as Windows hosts write it.
    // Raises FormatError for text that is not base64 or holds no ':', EncodingError for
    // credentials that are not well-formed UTF-8 (RFC 7617's charset); the decoded bytes are
    // wiped on every path, and no message holds any byte of them.
    static BasicCredentials FromHeader(std::string_view credentials);

    // Empty for none ("user:password" names no domain).
    const std::string& Domain() const noexcept;
    const std::string& User() const noexcept;
    const std::string& Password() const noexcept;

private:
    struct NEGAUTH_LOCAL Texts;
    NEGAUTH_LOCAL explicit BasicCredentials(std::unique_ptr<Texts> texts) noexcept;

    std::unique_ptr<Texts> texts;
};

}  // namespace negauth
