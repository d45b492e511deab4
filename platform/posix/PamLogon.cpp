// LogonUserW: a network logon through PAM's "negauth" service.
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/SecureZero.h"
#include "platform/Platform.h"
#include "platform/posix/CallGuard.h"
#include "platform/posix/Identity.h"
#include "platform/posix/StatusMapping.h"
#include "platform/posix/StatusRecord.h"
#include "platform/posix/ThreadLocale.h"
#include "platform/posix/Utf.h"

namespace negauth::platform {

using namespace posix;

namespace {

constexpr char kPamService[] = "negauth";

struct Conversation {
    const Secret* password = nullptr;
    bool passwordGiven = false;
};

void DropResponses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp != nullptr) {
            SecureZero(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

// Answers the first hidden prompt with the password and refuses every other prompt: a logon on
// behalf of a remote client has nobody to ask for a user name or a one-time code. Messages that
// ask nothing get no answer. PAM frees the answers itself.
extern "C" int AnswerPasswordOnly(int count, const pam_message** messages, pam_response** responses,
                                  void* data) {
    auto* conversation = static_cast<Conversation*>(data);
    if (count <= 0 || messages == nullptr || responses == nullptr) {
        return PAM_CONV_ERR;
    }
    auto* answers = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (answers == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                break;
            case PAM_PROMPT_ECHO_OFF:
                if (!conversation->passwordGiven) {
                    const std::size_t size = conversation->password->size();
                    answers[i].resp = static_cast<char*>(std::malloc(size + 1));
                    if (answers[i].resp == nullptr) {
                        DropResponses(answers, count);
                        return PAM_BUF_ERR;
                    }
                    std::memcpy(answers[i].resp, conversation->password->c_str(), size + 1);
                    conversation->passwordGiven = true;
                    break;
                }
                [[fallthrough]];
            default:
                DropResponses(answers, count);
                return PAM_CONV_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

// Ends the PAM transaction on every path.
class PamTransaction {
public:
    PamTransaction() = default;
    ~PamTransaction() {
        if (handle_ != nullptr) {
            pam_end(handle_, last_);
        }
    }
    PamTransaction(const PamTransaction&) = delete;
    PamTransaction& operator=(const PamTransaction&) = delete;

    pam_handle_t** out() { return &handle_; }
    pam_handle_t* get() const { return handle_; }
    int Step(int result) { return last_ = result; }

private:
    pam_handle_t* handle_ = nullptr;
    int last_ = PAM_SUCCESS;
};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// This machine's name as Windows shows a local account's domain: the host name before its
// first dot, in upper case.
std::u16string LocalDomain() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return u"LOCALHOST";
    }
    std::string name(host);
    name = name.substr(0, name.find('.'));
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return FromUtf8(name);
}

// An empty domain, ".", or this machine's own name mean a local account.
bool IsLocalDomain(std::u16string_view domain) {
    return domain.empty() || domain == u"." || SameIgnoringAsciiCase(domain, LocalDomain());
}

}  // namespace

BOOL LogonUserW(const WCHAR* lpszUsername, const WCHAR* lpszDomain, const WCHAR* lpszPassword,
                DWORD dwLogonType, DWORD dwLogonProvider, HANDLE* phToken) {
    const DescribedCall call(NATIVE_SOURCE_PAM);
    return GuardWin32Call([&]() -> BOOL {
        if (phToken == nullptr || lpszUsername == nullptr || lpszPassword == nullptr ||
            dwLogonType != LOGON32_LOGON_NETWORK || dwLogonProvider != LOGON32_PROVIDER_DEFAULT) {
            ReportOwnFailure(ERROR_INVALID_PARAMETER,
                             "only a network logon with a user name "
                             "and password exists here");
            return Fail(ERROR_INVALID_PARAMETER);
        }
        const std::u16string_view user(lpszUsername);
        const std::u16string_view domain = lpszDomain == nullptr ? u"" : lpszDomain;
        // PAM would ask the conversation for a user name, and some modules take the unanswered
        // question for an anonymous user; an empty name never reaches PAM.
        if (user.empty()) {
            ReportOwnFailure(ERROR_LOGON_FAILURE, "an empty user name is refused");
            return Fail(ERROR_LOGON_FAILURE);
        }
        const bool local = IsLocalDomain(domain);
        std::u16string pamUser(user);
        if (!local) {
            pamUser += u'@';
            pamUser += domain;
        }
        const auto pamUserUtf8 = ToUtf8(pamUser);
        auto password = SecretToUtf8(lpszPassword);
        if (!pamUserUtf8 || !password) {
            ReportOwnFailure(ERROR_LOGON_FAILURE, "a lone UTF-16 surrogate in the credentials");
            return Fail(ERROR_LOGON_FAILURE);
        }

        const Utf8ThreadLocale utf8;
        Conversation conversation{&*password};
        const pam_conv callbacks{AnswerPasswordOnly, &conversation};
        PamTransaction transaction;
        int result = transaction.Step(
            pam_start(kPamService, pamUserUtf8->c_str(), &callbacks, transaction.out()));
        if (result == PAM_SUCCESS) {
            result = transaction.Step(
                pam_authenticate(transaction.get(), PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK));
        }
        if (result == PAM_SUCCESS) {
            result = transaction.Step(
                pam_acct_mgmt(transaction.get(), PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK));
        }
        if (result != PAM_SUCCESS) {
            return Fail(ReportPamFailure(result, pam_strerror(transaction.get(), result)));
        }

        // A module may have mapped the name to the account it stands for.
        AccountName account{std::u16string(user), local ? LocalDomain() : std::u16string(domain)};
        const void* item = nullptr;
        if (pam_get_item(transaction.get(), PAM_USER, &item) == PAM_SUCCESS && item != nullptr &&
            *pamUserUtf8 != static_cast<const char*>(item)) {
            account.name = FromUtf8(static_cast<const char*>(item));
        }
        *phToken = IssueToken(account);
        return 1;
    });
}

}  // namespace negauth::platform
