#include "harness/GssClient.h"

#include <gssapi/gssapi_ext.h>

#include <stdexcept>
#include <utility>

namespace negauth::harness {
namespace {

gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc kNtlm = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_desc kKerberos = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};

std::string DisplayOne(OM_uint32 code, int type) {
    std::string text;
    OM_uint32 context = 0;
    do {
        OM_uint32 minor = 0;
        gss_buffer_desc buffer = GSS_C_EMPTY_BUFFER;
        if (GSS_ERROR(gss_display_status(&minor, code, type, GSS_C_NO_OID, &context, &buffer))) {
            break;
        }
        text += std::string(static_cast<const char*>(buffer.value), buffer.length) + " ";
        gss_release_buffer(&minor, &buffer);
    } while (context != 0);
    return text;
}

void Check(OM_uint32 major, OM_uint32 minor, const std::string& what) {
    if (GSS_ERROR(major)) {
        throw std::runtime_error(what + ": " + DescribeGss(major, minor));
    }
}

gss_name_t Import(const std::string& text, gss_OID type) {
    gss_buffer_desc buffer = {text.size(), const_cast<char*>(text.data())};
    gss_name_t name = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    Check(gss_import_name(&minor, &buffer, type, &name), minor, "importing " + text);
    return name;
}

gss_name_t ImportService(const std::string& host) {
    return Import("HTTP@" + host, GSS_C_NT_HOSTBASED_SERVICE);
}

// An initiator credential for SPNEGO with a password; restricted to NTLM when asked.
gss_cred_id_t AcquireWithPassword(const std::string& name, const std::string& password,
                                  ClientMechanism mechanism) {
    gss_name_t user = Import(name, GSS_C_NT_USER_NAME);
    gss_buffer_desc secret = {password.size(), const_cast<char*>(password.data())};
    gss_OID_set_desc spnego = {1, &kSpnego};
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    OM_uint32 minor = 0;
    const OM_uint32 major =
        gss_acquire_cred_with_password(&minor, user, &secret, GSS_C_INDEFINITE, &spnego,
                                       GSS_C_INITIATE, &credential, nullptr, nullptr);
    OM_uint32 ignored = 0;
    gss_release_name(&ignored, &user);
    Check(major, minor, "acquiring with a password");
    if (mechanism == ClientMechanism::Ntlm) {
        gss_OID_set_desc ntlm = {1, &kNtlm};
        const OM_uint32 chosen = gss_set_neg_mechs(&minor, credential, &ntlm);
        if (GSS_ERROR(chosen)) {
            gss_release_cred(&ignored, &credential);
            Check(chosen, minor, "choosing NTLM");
        }
    }
    return credential;
}

}  // namespace

gss_OID SpnegoMechanism() {
    return &kSpnego;
}

std::string DescribeGss(OM_uint32 major, OM_uint32 minor) {
    return DisplayOne(major, GSS_C_GSS_CODE) + "/ " + DisplayOne(minor, GSS_C_MECH_CODE);
}

GssClient GssClient::KerberosFromCache(const std::string& host, CachedCredential credential) {
    GssClient client;
    client.target_ = ImportService(host);
    if (credential == CachedCredential::Shared) {
        gss_OID_set_desc spnego = {1, &kSpnego};
        OM_uint32 minor = 0;
        Check(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &spnego, GSS_C_INITIATE,
                               &client.credential_, nullptr, nullptr),
              minor, "acquiring from the ticket cache");
    }
    return client;
}

GssClient GssClient::RawKerberosFromCache() {
    GssClient client = KerberosFromCache();
    client.mechanism_ = &kKerberos;
    return client;
}

GssClient GssClient::RawNtlm(const std::string& name, const std::string& password) {
    GssClient client = WithPassword(ClientMechanism::Ntlm, name, password);
    client.mechanism_ = &kNtlm;
    return client;
}

GssClient GssClient::WithPassword(ClientMechanism mechanism, const std::string& name,
                                  const std::string& password, const std::string& host) {
    GssClient client;
    client.target_ = ImportService(host);
    client.credential_ = AcquireWithPassword(name, password, mechanism);
    return client;
}

GssClient GssClient::NtlmToPlaceholderTarget(const std::string& name, const std::string& password) {
    GssClient client;
    client.target_ = Import("host@localhost", GSS_C_NT_HOSTBASED_SERVICE);
    client.credential_ = AcquireWithPassword(name, password, ClientMechanism::Ntlm);
    client.flags_ = 0;
    return client;
}

GssClient::GssClient(GssClient&& other) noexcept
    : credential_(std::exchange(other.credential_, GSS_C_NO_CREDENTIAL)),
      target_(std::exchange(other.target_, GSS_C_NO_NAME)),
      mechanism_(other.mechanism_),
      flags_(other.flags_),
      context_(std::move(other.context_)),
      complete_(other.complete_) {}

GssClient::~GssClient() {
    OM_uint32 minor = 0;
    if (target_ != GSS_C_NO_NAME) {
        gss_release_name(&minor, &target_);
    }
    if (credential_ != GSS_C_NO_CREDENTIAL) {
        gss_release_cred(&minor, &credential_);
    }
}

std::optional<std::string> GssClient::TryStep(GssContext& context, const Bytes& input,
                                              Bytes& output, bool& complete) const {
    gss_buffer_desc in = {input.size(), const_cast<std::uint8_t*>(input.data())};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_init_sec_context(
        &minor, credential_, context.out(), target_, mechanism_, flags_, GSS_C_INDEFINITE,
        GSS_C_NO_CHANNEL_BINDINGS, &in, nullptr, &out, nullptr, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(out.value);
    output.assign(bytes, bytes + out.length);
    OM_uint32 ignored = 0;
    gss_release_buffer(&ignored, &out);
    if (GSS_ERROR(major)) {
        return DescribeGss(major, minor);
    }
    complete = (major & GSS_S_CONTINUE_NEEDED) == 0;
    return std::nullopt;
}

std::optional<std::string> GssClient::TryStep(const Bytes& input, Bytes& output) {
    return TryStep(context_, input, output, complete_);
}

Bytes GssClient::Step(const Bytes& input) {
    bool complete = false;
    Bytes output = Step(context_, input, complete);
    complete_ = complete;
    return output;
}

Bytes GssClient::Step(GssContext& context, const Bytes& input, bool& complete) const {
    Bytes output;
    if (const auto failure = TryStep(context, input, output, complete)) {
        throw std::runtime_error("initiator step failed: " + *failure);
    }
    return output;
}

}  // namespace negauth::harness
