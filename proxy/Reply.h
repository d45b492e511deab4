// What the host sends for one request, with what its access record says about it.
#pragma once

#include <string>

#include <negauth/StatusDetail.h>
#include "proxy/CookieUse.h"
#include "proxy/Upstream.h"

namespace negauth::proxy {

struct Reply {
    int status = 500;
    HeaderList headers;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    bool close = false;          // close the connection once the reply is written
    std::string refusal;         // why, for the error log; empty for an answer that refused nothing
    int upstreamStatus = 0;      // the upstream's status, when it answered
    bool authorityDown = false;  // 503: a KDC, logon service or replay store did not answer

    // For the access record.
    std::string scheme;
    std::string user;
    std::string domain;
    bool mutual = false;
    Mechanism mechanism = Mechanism::None;
    bool bound = false;
    CookieUse cookie = CookieUse::None;  // what became of a session cookie
};

}  // namespace negauth::proxy
