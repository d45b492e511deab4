// Context requirements and attributes: the SSPI flags and their GSS-API counterparts.
#pragma once

#include <gssapi/gssapi.h>

#include "platform/NativeTypes.h"

namespace negauth::platform::posix {

struct FlagPair {
    ULONG sspi;
    OM_uint32 gss;
};

inline constexpr FlagPair kInitiatorRequests[] = {
    {ISC_REQ_DELEGATE, GSS_C_DELEG_FLAG},
    {ISC_REQ_MUTUAL_AUTH, GSS_C_MUTUAL_FLAG},
    {ISC_REQ_REPLAY_DETECT, GSS_C_REPLAY_FLAG},
    {ISC_REQ_SEQUENCE_DETECT, GSS_C_SEQUENCE_FLAG},
    {ISC_REQ_CONFIDENTIALITY, GSS_C_CONF_FLAG},
    {ISC_REQ_INTEGRITY, GSS_C_INTEG_FLAG},
    {NEGAUTH_ISC_REQ_DELEGATE_POLICY, GSS_C_DELEG_POLICY_FLAG},
};

inline constexpr FlagPair kInitiatorAttributes[] = {
    {ISC_RET_DELEGATE, GSS_C_DELEG_FLAG},       {ISC_RET_MUTUAL_AUTH, GSS_C_MUTUAL_FLAG},
    {ISC_RET_REPLAY_DETECT, GSS_C_REPLAY_FLAG}, {ISC_RET_SEQUENCE_DETECT, GSS_C_SEQUENCE_FLAG},
    {ISC_RET_CONFIDENTIALITY, GSS_C_CONF_FLAG}, {ISC_RET_INTEGRITY, GSS_C_INTEG_FLAG},
};

inline constexpr FlagPair kAcceptorAttributes[] = {
    {ASC_RET_DELEGATE, GSS_C_DELEG_FLAG},       {ASC_RET_MUTUAL_AUTH, GSS_C_MUTUAL_FLAG},
    {ASC_RET_REPLAY_DETECT, GSS_C_REPLAY_FLAG}, {ASC_RET_SEQUENCE_DETECT, GSS_C_SEQUENCE_FLAG},
    {ASC_RET_CONFIDENTIALITY, GSS_C_CONF_FLAG}, {ASC_RET_INTEGRITY, GSS_C_INTEG_FLAG},
};

template <std::size_t N>
OM_uint32 ToGss(const FlagPair (&pairs)[N], ULONG sspi) {
    OM_uint32 gss = 0;
    for (const FlagPair& pair : pairs) {
        gss |= (sspi & pair.sspi) != 0 ? pair.gss : 0;
    }
    return gss;
}

template <std::size_t N>
ULONG ToSspi(const FlagPair (&pairs)[N], OM_uint32 gss) {
    ULONG sspi = 0;
    for (const FlagPair& pair : pairs) {
        sspi |= (gss & pair.gss) != 0 ? pair.sspi : 0;
    }
    return sspi;
}

}  // namespace negauth::platform::posix
