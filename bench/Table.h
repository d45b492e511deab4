// The one table `./run bench` prints: a line per figure, the library's measurement beside the
// raw dependency's from the same run, and their ratio.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace negauth::bench {

struct TableRow {
    std::string what;
    std::string library;
    std::string raw;
    std::string ratio;
};

class Table {
public:
    // A section and the names of its three figure columns, shown under its title.
    void Section(const std::string& title, TableRow headers = {"", "library", "raw", "ratio"});
    void Add(TableRow row);
    void Print(std::ostream& out) const;

private:
    struct Line {
        bool section = false;
        TableRow row;
    };
    std::vector<Line> lines_;
};

// Nanoseconds as "812 ns", "12.4 µs", "1.20 ms".
std::string FormatTime(double nanoseconds);
// A ratio with three significant decimals, "1.013" or "24.6".
std::string FormatRatio(double ratio);
// A rate per second, "7,512 /s".
std::string FormatRate(double perSecond);
std::string FormatCount(double count);
// A signed amount of memory, "+7.7 KB", "-12 B", "+1.20 MB".
std::string FormatBytes(double bytes);

}  // namespace negauth::bench
