// What the fuzz targets on a live POSIX acceptor share: a throwaway realm started once per
// process, the library's acceptor credential in it, the seeds they write into their corpus, and
// the check that an input left nothing held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace negauth::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Starts the realm and acquires the process-wide acceptor credential; aborts if either fails.
void StartLiveRealm();

// Writes `seeds` into the first corpus directory named on the command line, if there is one,
// so that libFuzzer starts from real tokens of this realm (a realm's keys are its own).
void WriteSeeds(int argc, char** argv, const std::vector<Bytes>& seeds);

// Aborts unless every block the library counted and every backend object but the process's
// acceptor credential has been given back.
void AbortUnlessNothingHeld();

}  // namespace negauth::fuzz
