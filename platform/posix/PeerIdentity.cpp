#include "platform/posix/PeerIdentity.h"

#include <gssapi/gssapi_ext.h>
#include <krb5/krb5.h>

#include <span>
#include <string_view>

#include "common/SidText.h"
#include "platform/posix/Gss.h"
#include "platform/posix/krb5direct/ThreadKerberos.h"

namespace negauth::platform::posix {
namespace {

constexpr std::string_view kLogonInfo = "urn:mspac:logon-info";
constexpr std::string_view kNtlmSids = "urn:gssntlmssp:sids";

gss_buffer_desc AttributeName(std::string_view name) {
    return {name.size(), const_cast<char*>(name.data())};
}

// The first value of a name attribute into `value`, and whether the mechanism vouches for it;
// none when the name has no such attribute.
std::optional<bool> FirstValue(gss_name_t peer, std::string_view name, GssBuffer& value) {
    gss_buffer_desc attribute = AttributeName(name);
    int authenticated = 0;
    int complete = 0;
    int more = -1;
    GssBuffer display;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_get_name_attribute(&minor, peer, &attribute, &authenticated,
                                                   &complete, value.get(), display.get(), &more);
    if (GSS_ERROR(major)) {
        return std::nullopt;
    }
    return authenticated != 0;
}

std::optional<LogonInfo> PacSids(gss_name_t peer) {
    GssBuffer value;
    const std::optional<bool> authenticated = FirstValue(peer, kLogonInfo, value);
    // A PAC that MIT could not verify is the client's word alone.
    if (!authenticated || !*authenticated) {
        return std::nullopt;
    }
    return ReadLogonInfo({static_cast<const std::uint8_t*>(value.data()), value.size()});
}

// gss-ntlmssp sets the attribute from winbindd's answer to the acceptor's own check of the
// response, never from anything the client sent: one value, the SIDs as text separated by
// commas, the user's first (its primary group next). winbindd's attributes are not passed on.
std::optional<LogonInfo> NtlmSids(gss_name_t peer) {
    GssBuffer value;
    if (!FirstValue(peer, kNtlmSids, value)) {
        return std::nullopt;
    }
    const std::string text = value.text();
    LogonInfo info;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::vector<std::uint8_t> sid = SidOfText(rest.substr(0, comma));
        if (sid.empty()) {
            return std::nullopt;
        }
        if (info.userSid.empty()) {
            info.userSid = std::move(sid);
        } else {
            info.groups.push_back({std::move(sid), kGroupMandatoryEnabled});
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (info.userSid.empty()) {
        return std::nullopt;
    }
    return info;
}

std::string KerberosLocalName(const std::string& displayed) {
    // The direct path's context of the thread, made anew when krb5.conf changes.
    const krb5_context context = krb5direct::ThreadKerberos::Current().Context();
    if (context == nullptr || displayed.empty()) {
        return {};
    }
    krb5_principal principal = nullptr;
    if (krb5_parse_name(context, displayed.c_str(), &principal) != 0) {
        return {};
    }
    // A local account name is short; one that does not fit is no name.
    char local[256];
    const krb5_error_code mapped = krb5_aname_to_localname(context, principal, sizeof local, local);
    krb5_free_principal(context, principal);
    return mapped == 0 ? std::string(local) : std::string();
}

}  // namespace

std::optional<LogonInfo> VerifiedSidsOf(gss_name_t peer, gss_const_OID mechanism) {
    if (SameMechanism(mechanism, &kKerberosMechanism) ||
        SameMechanism(mechanism, &kMicrosoftKerberosMechanism)) {
        return PacSids(peer);
    }
    if (SameMechanism(mechanism, &kNtlmMechanism)) {
        return NtlmSids(peer);
    }
    return std::nullopt;
}

std::string LocalNameOf(gss_name_t peer, gss_const_OID mechanism, const std::string& displayed) {
    if (SameMechanism(mechanism, &kKerberosMechanism) ||
        SameMechanism(mechanism, &kMicrosoftKerberosMechanism)) {
        return KerberosLocalName(displayed);
    }
    OM_uint32 minor = 0;
    GssBuffer local;
    if (GSS_ERROR(gss_localname(&minor, peer, mechanism, local.get()))) {
        return {};
    }
    return local.text();
}

}  // namespace negauth::platform::posix
