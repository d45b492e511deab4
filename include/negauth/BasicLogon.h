// The check of a Basic scheme's credentials in UTF-8: a network logon, as BasicAuthenticator
// makes it, answered as one Result whose Status means what it means for Negotiate (Ok: the
// credentials are accepted). After an accepted check the object holds the logon's access token
// until the next accepted check replaces it or the object goes.
#pragma once

#include <memory>
#include <string_view>

#include <negauth/BasicCredentials.h>
#include <negauth/Export.h>
#include <negauth/PlatformTypes.h>
#include <negauth/Result.h>

namespace negauth {

class NEGAUTH_API BasicLogon {
public:
    BasicLogon();
    // Closes the token.
    ~BasicLogon();
    // The object moved from holds no token and may check again.
    BasicLogon(BasicLogon&& other) noexcept;
    BasicLogon& operator=(BasicLogon&& other) noexcept;
    BasicLogon(const BasicLogon&) = delete;
    BasicLogon& operator=(const BasicLogon&) = delete;

    // Ok: accepted, Token() holds the new token, and the result names the user and domain as
    // given. Otherwise the token held before stays, and the status says why: LogonRefused (the
    // system's reason in nativeStatus and the detail), EmptyPassword (a user name with an empty
    // password is never tried), InvalidText (a text that is not UTF-8 or holds a NUL: nothing
    // reaches the logon), OutOfMemory or Abandoned (memory ran out). Raises nothing. An empty user
    // name goes to the logon whatever the password, as BasicAuthenticator does.
    Result Check(std::string_view domain, std::string_view user, std::string_view password);
    Result Check(const BasicCredentials& credentials);

    // The access token of the most recent accepted check, owned by this object; null for none.
    platform::HANDLE Token() const noexcept;

private:
    struct NEGAUTH_LOCAL Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace negauth
