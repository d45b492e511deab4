// The check of a Basic scheme's credentials: the host hands over the domain, user name and
// password a client sent, and the operating system decides with a network logon. After an
// accepted check the object holds the logon's access token in hToken until it is released.
#pragma once

#include <cstdint>

#include <negauth/Export.h>
#include <negauth/PlatformTypes.h>
#include <negauth/StatusDetail.h>
#include <negauth/Text.h>
#include <negauth/detail/StatusDetailRecord.h>

namespace negauth {

class NEGAUTH_API BasicAuthenticator {
public:
    // An object that holds no token.
    BasicAuthenticator();
    // Releases the token, as UnInit() does.
    virtual ~BasicAuthenticator();

    BasicAuthenticator(const BasicAuthenticator&) = delete;
    BasicAuthenticator& operator=(const BasicAuthenticator&) = delete;

    // Asks for a network logon with the credentials. 1: accepted, hToken holds the new token and
    // pnLastError is -2. 0: not accepted, hToken unchanged, and pnLastError says why: -2 for a
    // user name with an empty password, -3 when the check was abandoned (an absent user name or
    // password, a text holding a NUL, exhausted memory), otherwise the logon's own error code.
    // Raises nothing; pnLastError is only written, never read.
    std::int32_t ProcessAuthInfo(const Text& strDomainName, const Text& strUserName,
                                 const Text& strPassword, std::int32_t& pnLastError);

    // Closes the token; the object stays usable for a new check. A second call does nothing.
    void UnInit();

    // Runs the overridable release step Dispose(true).
    void Dispose();

    // The most recent ProcessAuthInfo: its result (1 or 0) as the status, read as a category
    // together with pnLastError, and the logon's own codes and message. Never any byte of the
    // password. Before the first check: a detail of category None without a status.
    StatusDetail LastStatusDetail() const;

    // The access token of the most recent accepted check, owned by this object; zero when none.
    platform::HANDLE hToken;

protected:
    // true releases the token; false releases nothing.
    virtual void Dispose(bool disposing);

private:
    StatusDetailRecord statusDetail;
};

}  // namespace negauth
