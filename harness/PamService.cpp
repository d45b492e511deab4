#include "harness/PamService.h"

#include <cstdlib>
#include <stdexcept>

namespace negauth::harness {

const PamUser PamService::kCarol{"carol", "carol-Passw0rd"};
const PamUser PamService::kDave{"dave", "dave-Passw0rd"};
const PamUser PamService::kErin{"erin", "erin-Passw0rd"};
const PamUser PamService::kFrank{"frank", "frank-Passw0rd"};
const PamUser PamService::kGrace{"grace", "grace-Passw0rd"};
const PamUser PamService::kHeidi{"heidi", "heidi-Passw0rd"};
const PamUser PamService::kIvan{"ivan", "ivan-Passw0rd"};
const PamUser PamService::kJudy{"judy", "judy-Passw0rd"};
const PamUser PamService::kNonBmp{"clef-\xF0\x9D\x84\x9E", "p\xC3\xA4sswort-\xF0\x9D\x84\x9E"};
const PamUser PamService::kDomainQualified{"kim@EXAMPLE", "kim-Passw0rd"};

PamService::PamService() : directory_("negauth-pam") {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::string(preload).find("pam_wrapper") == std::string::npos ||
        std::getenv("PAM_WRAPPER") == nullptr) {
        throw std::runtime_error("the PAM tests need LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1");
    }
    std::string users;
    for (const PamUser* user : {&kCarol, &kErin, &kFrank, &kGrace, &kHeidi, &kIvan, &kJudy,
                                &kNonBmp, &kDomainQualified}) {
        users += user->name + ":" + user->password + ":negauth\n";
    }
    users += kDave.name + ":" + kDave.password + ":another-service\n";
    WriteFile(directory_ / "passdb", users);
    const std::string matrix =
        std::string(NEGAUTH_PAM_MATRIX) + " passdb=" + (directory_ / "passdb");
    const std::string scripted =
        std::string(NEGAUTH_PAM_SCRIPTED_MODULE) + " trace=" + (directory_ / "trace");
    std::filesystem::create_directory(directory_ / "services");
    WriteFile(directory_ / "services/negauth",
              "auth     requisite " + scripted + " heidi=maxtries ivan=authinfo_unavail\n" +
                  "auth     required  " + matrix + "\n" + "auth     required  " + scripted +
                  " judy=ask_code\n" + "account  requisite " + scripted +
                  " erin=acct_expired frank=authtok_expired grace=new_authtok_reqd\n" +
                  "account  required  " + matrix + "\n");
    // pam_wrapper reads the directory when the process's first PAM transaction starts.
    setenv("PAM_WRAPPER_SERVICE_DIR", (directory_ / "services").c_str(), 1);
}

std::string PamService::Trace() const {
    return ReadFile(directory_ / "trace");
}

}  // namespace negauth::harness
