// Owners for GSS-API objects, and the mechanism identifiers the backend works with.
#pragma once

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <cstring>
#include <string>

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

class GssName {
public:
    GssName() = default;
    ~GssName() { Release(); }
    GssName(const GssName&) = delete;
    GssName& operator=(const GssName&) = delete;
    GssName(GssName&& other) noexcept : value_(other.value_) { other.value_ = GSS_C_NO_NAME; }
    GssName& operator=(GssName&& other) noexcept {
        if (this != &other) {
            Release();
            value_ = other.value_;
            other.value_ = GSS_C_NO_NAME;
        }
        return *this;
    }

    gss_name_t* out() {
        Release();
        return &value_;
    }
    gss_name_t get() const { return value_; }
    void Release() {
        if (value_ != GSS_C_NO_NAME) {
            OM_uint32 minor = 0;
            gss_release_name(&minor, &value_);
            value_ = GSS_C_NO_NAME;
        }
    }

private:
    gss_name_t value_ = GSS_C_NO_NAME;
};

class GssCredential {
public:
    GssCredential() = default;
    ~GssCredential() { Release(); }
    GssCredential(const GssCredential&) = delete;
    GssCredential& operator=(const GssCredential&) = delete;
    GssCredential(GssCredential&& other) noexcept : value_(other.value_) {
        other.value_ = GSS_C_NO_CREDENTIAL;
    }
    GssCredential& operator=(GssCredential&& other) noexcept {
        if (this != &other) {
            Release();
            value_ = other.value_;
            other.value_ = GSS_C_NO_CREDENTIAL;
        }
        return *this;
    }

    gss_cred_id_t* out() {
        Release();
        return &value_;
    }
    gss_cred_id_t get() const { return value_; }
    bool empty() const { return value_ == GSS_C_NO_CREDENTIAL; }
    void Release() {
        if (value_ != GSS_C_NO_CREDENTIAL) {
            OM_uint32 minor = 0;
            gss_release_cred(&minor, &value_);
            value_ = GSS_C_NO_CREDENTIAL;
        }
    }

private:
    gss_cred_id_t value_ = GSS_C_NO_CREDENTIAL;
};

class GssOidSet {
public:
    GssOidSet() = default;
    ~GssOidSet() { Release(); }
    GssOidSet(const GssOidSet&) = delete;
    GssOidSet& operator=(const GssOidSet&) = delete;
    GssOidSet(GssOidSet&& other) noexcept : value_(other.value_) {
        other.value_ = GSS_C_NO_OID_SET;
    }
    GssOidSet& operator=(GssOidSet&& other) noexcept {
        if (this != &other) {
            Release();
            value_ = other.value_;
            other.value_ = GSS_C_NO_OID_SET;
        }
        return *this;
    }

    gss_OID_set* out() {
        Release();
        return &value_;
    }
    gss_OID_set* inplace() { return &value_; }
    gss_OID_set get() const { return value_; }
    bool Contains(gss_const_OID mechanism) const {
        if (value_ == GSS_C_NO_OID_SET) {
            return false;
        }
        for (std::size_t i = 0; i < value_->count; ++i) {
            if (SameMechanism(&value_->elements[i], mechanism)) {
                return true;
            }
        }
        return false;
    }
    void Release() {
        if (value_ != GSS_C_NO_OID_SET) {
            OM_uint32 minor = 0;
            gss_release_oid_set(&minor, &value_);
            value_ = GSS_C_NO_OID_SET;
        }
    }

private:
    gss_OID_set value_ = GSS_C_NO_OID_SET;
};

// A security context of GSS-API; deleting it discards any token the mechanism would send.
class GssContext {
public:
    GssContext() = default;
    ~GssContext() { Release(); }
    GssContext(const GssContext&) = delete;
    GssContext& operator=(const GssContext&) = delete;

    gss_ctx_id_t* inout() { return &value_; }
    gss_ctx_id_t get() const { return value_; }
    bool empty() const { return value_ == GSS_C_NO_CONTEXT; }
    void Release() {
        if (value_ != GSS_C_NO_CONTEXT) {
            OM_uint32 minor = 0;
            gss_delete_sec_context(&minor, &value_, GSS_C_NO_BUFFER);
            value_ = GSS_C_NO_CONTEXT;
        }
    }

private:
    gss_ctx_id_t value_ = GSS_C_NO_CONTEXT;
};

// A GSS-API buffer over bytes the backend owns (input tokens, names, passwords).
inline gss_buffer_desc BufferOver(const void* data, std::size_t size) {
    return {size, const_cast<void*>(data)};
}

}  // namespace negauth::platform::posix
