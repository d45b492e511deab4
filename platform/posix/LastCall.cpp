// GetLastStatusDetail over what the deciding calls of this thread noted.
#include "platform/posix/LastCall.h"

#include <algorithm>

#include "platform/Platform.h"
#include "platform/posix/Utf.h"

namespace negauth::platform {
namespace posix {
namespace {

struct LastCall {
    bool made = false;
    NativeStatus status;
    ULONG mechanism = NATIVE_MECHANISM_NONE;
};

thread_local LastCall t_lastCall;
thread_local bool t_inDecidingCall = false;

ULONG SourceOf(NativeSource source) {
    switch (source) {
        case NativeSource::GssApi:
            return NATIVE_SOURCE_GSSAPI;
        case NativeSource::Pam:
            return NATIVE_SOURCE_PAM;
        case NativeSource::None:
            break;
    }
    return NATIVE_SOURCE_BACKEND;
}

// The message as UTF-16, cut to the record's capacity without splitting a surrogate pair.
void CopyMessage(const std::string& message, WCHAR* out) {
    out[0] = u'\0';
    try {
        const std::u16string text = FromUtf8(message);
        std::size_t length = std::min<std::size_t>(text.size(), NATIVE_DETAIL_MESSAGE_CAPACITY - 1);
        if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 &&
            text[length - 1] <= 0xDBFF) {
            --length;
        }
        std::copy_n(text.begin(), length, out);
        out[length] = u'\0';
    } catch (...) {
        // Without memory for the copy the codes still say what happened.
    }
}

}  // namespace

DecidingCall::DecidingCall(NativeSource source) {
    t_lastCall.made = true;
    t_lastCall.status = NativeStatus{};
    t_lastCall.status.source = source;
    t_lastCall.mechanism = NATIVE_MECHANISM_NONE;
    t_inDecidingCall = true;
}

DecidingCall::~DecidingCall() {
    t_inDecidingCall = false;
}

void NoteCallMechanism(ULONG mechanism) {
    if (t_inDecidingCall) {
        t_lastCall.mechanism = mechanism;
    }
}

void NoteCallFailure(const NativeStatus& native) {
    if (!t_inDecidingCall) {
        return;
    }
    t_lastCall.status = native;
    if (native.family == MechanismFamily::Kerberos) {
        t_lastCall.mechanism = NATIVE_MECHANISM_KERBEROS;
    } else if (native.family == MechanismFamily::Ntlm) {
        t_lastCall.mechanism = NATIVE_MECHANISM_NTLM;
    }
}

}  // namespace posix

void GetLastStatusDetail(NATIVE_STATUS_DETAIL* pDetail) {
    if (pDetail == nullptr) {
        return;
    }
    const posix::LastCall& last = posix::t_lastCall;
    *pDetail = {};
    if (!last.made) {
        return;
    }
    const posix::NativeStatus& native = last.status;
    pDetail->Source = posix::SourceOf(native.source);
    pDetail->GssMajor = native.major;
    pDetail->GssMinor = native.minor;
    pDetail->PamResult = native.pamResult;
    if (native.source == posix::NativeSource::Pam) {
        pDetail->LogonError = static_cast<DWORD>(native.reported);
    } else {
        pDetail->SecurityStatus = native.reported;
    }
    pDetail->Mechanism = last.mechanism;
    posix::CopyMessage(native.message, pDetail->Message);
}

}  // namespace negauth::platform
