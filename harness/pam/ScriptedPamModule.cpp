// A PAM module for the logon tests. Its arguments script what it answers for each user
// ("user=result"), so that a test can make PAM report what pam_matrix cannot: an expired
// account, a password that must change, too many tries, an unreachable logon service, or a
// second prompt after the password. With "trace=FILE" it notes each call it receives. With
// "fail_delay=MICROSECONDS" it asks PAM to wait that long after a failed authentication, as
// pam_unix and pam_faildelay do on Debian's login stack.
#include <security/pam_appl.h>
#include <security/pam_modules.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Scripted {
    const char* name;
    int result;
};

// The results a user can be given; "ask_code" asks for a one-time code after the password.
constexpr Scripted kResults[] = {
    {"maxtries", PAM_MAXTRIES},
    {"authinfo_unavail", PAM_AUTHINFO_UNAVAIL},
    {"acct_expired", PAM_ACCT_EXPIRED},
    {"authtok_expired", PAM_AUTHTOK_EXPIRED},
    {"new_authtok_reqd", PAM_NEW_AUTHTOK_REQD},
};

void Trace(int argc, const char** argv, const std::string& line) {
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "trace=", 6) == 0) {
            if (FILE* file = std::fopen(argv[i] + 6, "a")) {
                std::fprintf(file, "%s\n", line.c_str());
                std::fclose(file);
            }
        }
    }
}

// Asks one hidden question; true when the conversation answered it.
bool AskCode(pam_handle_t* pamh) {
    const void* item = nullptr;
    if (pam_get_item(pamh, PAM_CONV, &item) != PAM_SUCCESS || item == nullptr) {
        return false;
    }
    const auto* conversation = static_cast<const pam_conv*>(item);
    pam_message message{PAM_PROMPT_ECHO_OFF, "Verification code: "};
    const pam_message* messages[] = {&message};
    pam_response* responses = nullptr;
    const int result = conversation->conv(1, messages, &responses, conversation->appdata_ptr);
    const bool answered =
        result == PAM_SUCCESS && responses != nullptr && responses[0].resp != nullptr;
    if (responses != nullptr) {
        std::free(responses[0].resp);
        std::free(responses);
    }
    return answered;
}

int Answer(const char* phase, pam_handle_t* pamh, int argc, const char** argv) {
    const void* item = nullptr;
    pam_get_item(pamh, PAM_USER, &item);
    const std::string user = item == nullptr ? "" : static_cast<const char*>(item);
    Trace(argc, argv, std::string(phase) + " " + user);
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(user + "=", 0) != 0 || user.empty()) {
            continue;
        }
        const std::string action = argument.substr(user.size() + 1);
        if (action == "ask_code") {
            const bool answered = AskCode(pamh);
            Trace(argc, argv, std::string(answered ? "code-answered " : "code-refused ") + user);
            return answered ? PAM_SUCCESS : PAM_AUTH_ERR;
        }
        for (const Scripted& scripted : kResults) {
            if (action == scripted.name) {
                return scripted.result;
            }
        }
    }
    return PAM_SUCCESS;
}

}  // namespace

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* pamh, int, int argc, const char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "fail_delay=", 11) == 0) {
            pam_fail_delay(pamh, static_cast<unsigned>(std::strtoul(argv[i] + 11, nullptr, 10)));
        }
    }
    return Answer("authenticate", pamh, argc, argv);
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t*, int, int, const char**) {
    return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* pamh, int, int argc, const char** argv) {
    return Answer("account", pamh, argc, argv);
}

}  // extern "C"
