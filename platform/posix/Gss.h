// Owners for GSS-API objects, and the mechanism identifiers the backend works with.
#pragma once

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "platform/NativeTypes.h"

namespace negauth::platform::posix {

// SPNEGO (RFC 4178), the mechanism behind the package name "Negotiate".
extern const gss_OID_desc kSpnegoMechanism;
// Kerberos V5 (RFC 4121), and the identifier Windows clients of old announced it by.
extern const gss_OID_desc kKerberosMechanism;
extern const gss_OID_desc kMicrosoftKerberosMechanism;
// NTLM, provided by gss-ntlmssp when it is installed.
extern const gss_OID_desc kNtlmMechanism;

inline bool SameMechanism(gss_const_OID a, gss_const_OID b) {
    return a != GSS_C_NO_OID && b != GSS_C_NO_OID && a->length == b->length &&
           std::memcmp(a->elements, b->elements, a->length) == 0;
}

// NATIVE_MECHANISM_KERBEROS, _NTLM or _OTHER for a mechanism; _NONE for none, or for SPNEGO,
// which names no mechanism of its own.
ULONG NativeMechanismOf(gss_const_OID mechanism);

// A buffer that GSS-API allocated.
class GssBuffer {
public:
    GssBuffer() = default;
    ~GssBuffer() { Release(); }
    GssBuffer(const GssBuffer&) = delete;
    GssBuffer& operator=(const GssBuffer&) = delete;

    gss_buffer_t get() { return &value_; }
    const void* data() const { return value_.value; }
    std::size_t size() const { return value_.length; }
    // The buffer as text. Some mechanisms count a terminating NUL in a displayed name or
    // message; it is not part of the text.
    std::string text() const {
        if (value_.value == nullptr) {
            return {};
        }
        std::string text(static_cast<const char*>(value_.value), value_.length);
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        return text;
    }
    void Release() {
        OM_uint32 minor = 0;
        gss_release_buffer(&minor, &value_);
        value_ = GSS_C_EMPTY_BUFFER;
    }

private:
    gss_buffer_desc value_ = GSS_C_EMPTY_BUFFER;
};

// The one owner of a GSS-API handle of type `Handle`, which `release` gives back; an empty owner
// holds the null handle (GSS_C_NO_NAME, GSS_C_NO_CREDENTIAL, ...), and releasing it does nothing.
template <typename Handle, OM_uint32 (*release)(OM_uint32*, Handle*)>
class GssHandle {
public:
    GssHandle() = default;
    ~GssHandle() { Release(); }
    GssHandle(const GssHandle&) = delete;
    GssHandle& operator=(const GssHandle&) = delete;
    GssHandle(GssHandle&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
    GssHandle& operator=(GssHandle&& other) noexcept {
        if (this != &other) {
            Release();
            value_ = other.value_;
            other.value_ = nullptr;
        }
        return *this;
    }

    // For a call that makes a new handle: the one held is released first.
    Handle* out() {
        Release();
        return &value_;
    }
    // For a call that makes the handle or changes the one held (a context's next leg, a member
    // added to a set).
    Handle* inout() { return &value_; }
    Handle get() const { return value_; }
    bool empty() const { return value_ == nullptr; }
    void Release() {
        if (value_ != nullptr) {
            OM_uint32 minor = 0;
            release(&minor, &value_);
            value_ = nullptr;
        }
    }

    // For a set of mechanisms: whether it holds `mechanism`.
    bool Contains(gss_const_OID mechanism) const requires std::is_same_v<Handle, gss_OID_set> {
        if (value_ == nullptr) {
            return false;
        }
        for (std::size_t i = 0; i < value_->count; ++i) {
            if (SameMechanism(&value_->elements[i], mechanism)) {
                return true;
            }
        }
        return false;
    }

private:
    Handle value_ = nullptr;
};

// Deleting a security context discards any token the mechanism would send.
inline OM_uint32 DeleteContext(OM_uint32* minor, gss_ctx_id_t* context) {
    return gss_delete_sec_context(minor, context, GSS_C_NO_BUFFER);
}

using GssName = GssHandle<gss_name_t, gss_release_name>;
using GssCredential = GssHandle<gss_cred_id_t, gss_release_cred>;
using GssOidSet = GssHandle<gss_OID_set, gss_release_oid_set>;
using GssContext = GssHandle<gss_ctx_id_t, DeleteContext>;
static_assert(GSS_C_NO_NAME == nullptr && GSS_C_NO_CREDENTIAL == nullptr &&
              GSS_C_NO_OID_SET == nullptr && GSS_C_NO_CONTEXT == nullptr);

// A GSS-API buffer over bytes the backend owns (input tokens, names, passwords).
inline gss_buffer_desc BufferOver(const void* data, std::size_t size) {
    return {size, const_cast<void*>(data)};
}

}  // namespace negauth::platform::posix
