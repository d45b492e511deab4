#include "bench/Table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace negauth::bench {
namespace {

std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Columns are measured in characters, and "µ" is two bytes of UTF-8.
std::size_t DisplayWidth(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Padded(const std::string& text, std::size_t width, bool right) {
    const std::size_t shown = DisplayWidth(text);
    const std::string fill(shown < width ? width - shown : 0, ' ');
    return right ? fill + text : text + fill;
}

}  // namespace

void Table::Section(const std::string& title, TableRow headers) {
    headers.what = title;
    lines_.push_back({true, std::move(headers)});
}

void Table::Add(TableRow row) {
    lines_.push_back({false, std::move(row)});
}

void Table::Print(std::ostream& out) const {
    std::size_t widths[4] = {0, 0, 0, 0};
    for (const Line& line : lines_) {
        if (!line.section) {
            widths[0] = std::max(widths[0], DisplayWidth(line.row.what));
        }
        widths[1] = std::max(widths[1], DisplayWidth(line.row.library));
        widths[2] = std::max(widths[2], DisplayWidth(line.row.raw));
        widths[3] = std::max(widths[3], DisplayWidth(line.row.ratio));
    }
    const auto print = [&](const TableRow& row) {
        out << "  " << Padded(row.what, widths[0], false) << "  "
            << Padded(row.library, widths[1], true) << "  " << Padded(row.raw, widths[2], true)
            << "  " << Padded(row.ratio, widths[3], true) << '\n';
    };
    for (const Line& line : lines_) {
        if (line.section) {
            out << '\n' << line.row.what << '\n';
            print({"", line.row.library, line.row.raw, line.row.ratio});
        } else {
            print(line.row);
        }
    }
}

std::string FormatTime(double nanoseconds) {
    if (nanoseconds < 1e3) {
        return Printf(nanoseconds < 10 ? "%.2f ns" : "%.0f ns", nanoseconds);
    }
    if (nanoseconds < 1e6) {
        return Printf(nanoseconds < 1e5 ? "%.1f µs" : "%.0f µs", nanoseconds / 1e3);
    }
    return Printf("%.2f ms", nanoseconds / 1e6);
}

std::string FormatRatio(double ratio) {
    if (!std::isfinite(ratio)) {
        return "-";
    }
    return Printf(ratio < 10 ? "%.3f" : "%.1f", ratio);
}

std::string FormatRate(double perSecond) {
    const std::string digits = std::to_string(std::llround(perSecond));
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped + " /s";
}

std::string FormatCount(double count) {
    return Printf(count == std::floor(count) ? "%.0f" : "%.2f", count);
}

std::string FormatBytes(double bytes) {
    const std::string sign = bytes < 0 ? "-" : "+";
    const double size = std::fabs(bytes);
    if (size < 1e3) {
        return sign + Printf("%.0f B", size);
    }
    if (size < 1e6) {
        return sign + Printf("%.1f KB", size / 1e3);
    }
    return sign + Printf("%.2f MB", size / 1e6);
}

}  // namespace negauth::bench
