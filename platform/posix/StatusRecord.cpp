#include "platform/posix/StatusRecord.h"

#include <algorithm>
#include <utility>

#include "platform/Platform.h"
#include "platform/posix/Utf.h"

namespace negauth::platform {
namespace posix {
namespace {

struct StatusRecord {
    // The most recent failure of any call: what GetLastNativeStatus returns.
    NativeStatus failure;
    // The most recent described call: whether there was one, whether `failure` is what it
    // answered, and otherwise the service whose success it was.
    bool described = false;
    bool describedFailed = false;
    bool inDescribedCall = false;
    ULONG source = NATIVE_SOURCE_NONE;
    ULONG mechanism = NATIVE_MECHANISM_NONE;
};

thread_local StatusRecord t_record;

ULONG MechanismOf(MechanismFamily family) {
    switch (family) {
        case MechanismFamily::Kerberos:
            return NATIVE_MECHANISM_KERBEROS;
        case MechanismFamily::Ntlm:
            return NATIVE_MECHANISM_NTLM;
        case MechanismFamily::Unknown:
        case MechanismFamily::Spnego:
            break;
    }
    return NATIVE_MECHANISM_NONE;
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

DescribedCall::DescribedCall(ULONG source) {
    t_record.described = true;
    t_record.describedFailed = false;
    t_record.inDescribedCall = true;
    t_record.source = source;
    t_record.mechanism = NATIVE_MECHANISM_NONE;
}

DescribedCall::~DescribedCall() {
    t_record.inDescribedCall = false;
}

void NoteCallMechanism(ULONG mechanism) {
    if (t_record.inDescribedCall) {
        t_record.mechanism = mechanism;
    }
}

void RecordNativeStatus(NativeStatus native) {
    if (t_record.inDescribedCall) {
        t_record.describedFailed = true;
        if (const ULONG mechanism = MechanismOf(native.family);
            mechanism != NATIVE_MECHANISM_NONE) {
            t_record.mechanism = mechanism;
        }
    }
    t_record.failure = std::move(native);
}

NativeStatus GetLastNativeStatus() {
    return t_record.failure;
}

}  // namespace posix

void GetLastStatusDetail(NATIVE_STATUS_DETAIL* pDetail) {
    if (pDetail == nullptr) {
        return;
    }
    const posix::StatusRecord& record = posix::t_record;
    *pDetail = {};
    if (!record.described) {
        return;
    }
    pDetail->Mechanism = record.mechanism;
    if (!record.describedFailed) {
        pDetail->Source = record.source;
        return;
    }
    const posix::NativeStatus& native = record.failure;
    pDetail->Source = native.source;
    pDetail->GssMajor = native.major;
    pDetail->GssMinor = native.minor;
    pDetail->PamResult = native.pamResult;
    pDetail->CredentialsExpired = native.credentialsExpired ? 1 : 0;
    if (native.source == NATIVE_SOURCE_PAM) {
        pDetail->LogonError = static_cast<DWORD>(native.reported);
    } else {
        pDetail->SecurityStatus = native.reported;
    }
    posix::CopyMessage(native.message, pDetail->Message);
}

}  // namespace negauth::platform
