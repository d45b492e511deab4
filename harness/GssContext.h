// A GSS-API security context, deleted at the end of its scope.
#pragma once

#include <gssapi/gssapi.h>

#include <utility>

namespace negauth::harness {

class GssContext {
public:
    GssContext() = default;
    GssContext(GssContext&& other) noexcept
        : context_(std::exchange(other.context_, GSS_C_NO_CONTEXT)) {}
    GssContext& operator=(GssContext&&) = delete;
    GssContext(const GssContext&) = delete;
    ~GssContext() {
        if (context_ != GSS_C_NO_CONTEXT) {
            OM_uint32 minor = 0;
            gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
        }
    }

    gss_ctx_id_t* out() { return &context_; }

private:
    gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
};

}  // namespace negauth::harness
