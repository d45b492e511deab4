// What the logs share: the time as they print it, and a client's text made harmless for a line.
#pragma once

#include <string>
#include <string_view>

namespace negauth::proxy {

// 2027-01-02T19:14:00Z
std::string IsoTime();
// 02/Jan/2027:19:14:00 +0000, as Apache's common log format has it.
std::string CommonTime();
// `text` with every byte that could end a field or a line (blank, control, DEL, and `quote`
// when not 0) as '_'; "-" for empty text.
void AppendField(std::string& line, std::string_view text, char quote = 0);
// `text` as a JSON string, quotes included.
void AppendJson(std::string& line, std::string_view text);

}  // namespace negauth::proxy
