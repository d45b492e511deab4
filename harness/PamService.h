// The PAM service "negauth" for one test process, served by pam_wrapper from a directory of its
// own: pam_matrix checks the passwords of its user file, and the scripted test module answers
// for the users a test gives other fates. pam_wrapper must be preloaded into the test process
// (CTest does so); nothing of the machine's own PAM configuration is used.
#pragma once

#include <string>

#include "harness/TemporaryDirectory.h"

namespace negauth::harness {

struct PamUser {
    std::string name;
    std::string password;
};

class PamService {
public:
    static const PamUser kCarol;            // accepted
    static const PamUser kDave;             // refused by account management (another service)
    static const PamUser kErin;             // account expired
    static const PamUser kFrank;            // password expired
    static const PamUser kGrace;            // password must change
    static const PamUser kHeidi;            // too many tries
    static const PamUser kIvan;             // the logon service is unreachable
    static const PamUser kJudy;             // asked for a one-time code after the password
    static const PamUser kNonBmp;           // a name and password beyond the BMP
    static const PamUser kDomainQualified;  // "kim@EXAMPLE" in the user file

    PamService();

    // What the scripted module has noted so far, a line per call.
    std::string Trace() const;

private:
    TemporaryDirectory directory_;
};

}  // namespace negauth::harness
