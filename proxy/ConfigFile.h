// The config file (TOML): one NAME = VALUE per flag, checked as the flag would be, and the
// [[listener]] and [[location]] tables. Each error names the file and the line.
#pragma once

#include <map>
#include <string>

#include "proxy/OptionSetters.h"
#include "proxy/Options.h"

namespace negauth::proxy {

// Applies the file at `path` to `o` through `setters` (those of `o`), as if its settings had been
// flags given before the command line's own.
void ReadConfig(const std::string& path, const std::map<std::string, Setter>& setters, Options& o);

}  // namespace negauth::proxy
