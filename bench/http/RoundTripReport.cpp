/*
 * Turns per-round samples into a fixed-width table and a verdict on two goals. Small selectors
 * pick one figure from a sample, MedianOf and MedianRatio reduce that figure over the rounds, and
 * the text helpers shape the outcome into columns. A negative number stands for "nothing to show"
 * on this path: the reducers return -1 when they have no values and Format prints it as a dash.
 * Nothing here measures or changes the results; they are read and written to the stream.
 */
#include "bench/http/RoundTripReport.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace negauth::bench::http {
namespace {

// The goals, at a round trip of 4 ms with three hosts.
constexpr double kGoalRoundTripMs = 4;
// The goal lines and their heading spell out 4 ms, 3 hosts, 80 % and 2x as literal text, so a
// change to these constants needs the same change there.
constexpr int kGoalHosts = 3;
constexpr double kGoalRateKept = 0.8;
constexpr double kGoalP99OverIdle = 2.0;

// Takes its own copy because it sorts. An even count gives the mean of the two middle values: 1,
// 2, 4, 10 gives 3. An empty list gives -1, which no real rate, time or ratio can be.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Expects ascending input and truncates to a lower sample instead of interpolating: with 100
// samples, 0.99 * 99 = 98.01 picks index 98 and 0.5 * 99 = 49.5 picks index 49.
double Percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) {
        return -1;
    }
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

using Figure = std::function<double(const RoundTripSample&)>;

double MedianOf(const RoundTripConfiguration& configuration, const Figure& figure) {
    std::vector<double> values;
    for (const RoundTripSample& sample : configuration.rounds) {
        // A round whose pings are missing yields -1 from Percentile; leaving it out keeps that
        // marker from dragging the median down.
        if (const double value = figure(sample); value >= 0) {
            values.push_back(value);
        }
    }
    return Median(values);
}

// The median over rounds of a figure of `configuration` over another of `baseline`, each pair
// from the same round.
double MedianRatio(const RoundTripConfiguration& configuration,
                   const RoundTripConfiguration& baseline, const Figure& figure,
                   const Figure& baselineFigure) {
    // Dividing inside a round before taking the median lets drift that hits both sides of a pair
    // cancel out. Rates of 800 and 450 over baselines of 1000 and 500 give 0.8 and 0.9, hence
    // 0.85.
    std::vector<double> ratios;
    // Rounds pair up by index, so both configurations must hold them in the same order; surplus
    // rounds on the longer side are ignored.
    for (std::size_t r = 0; r < std::min(configuration.rounds.size(), baseline.rounds.size());
         ++r) {
        // A baseline of zero or less cannot be divided by, so its round drops out; if no round is
        // left, the result is -1.
        if (const double below = baselineFigure(baseline.rounds[r]); below > 0) {
            ratios.push_back(figure(configuration.rounds[r]) / below);
        }
    }
    return Median(ratios);
}

// The format must consume exactly one double. Text past 31 characters is cut by snprintf.
std::string Format(const char* format, double value) {
    if (value < 0) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Rate(double perSecond) {
    std::string digits = std::to_string(static_cast<long long>(perSecond + 0.5));
    // Works from the right so that an inserted comma never shifts a position still to be visited:
    // 1234567 becomes 1234,567 and then 1,234,567. Stopping at 0 avoids a leading comma on 123456.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

std::string Padded(const std::string& text, std::size_t width) {
    // Text wider than its column stays whole and pushes the row to the right, so no digits are
    // lost.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Returns the first match as a pointer into the results, valid as long as they are neither changed
// nor destroyed. The delay is compared exactly, which works because callers pass a value copied
// from a configuration or a small whole number.
const RoundTripConfiguration* Find(const RoundTripResults& results, int program, int hosts,
                                   double ms) {
    for (const RoundTripConfiguration& configuration : results.configurations) {
        if (configuration.program == program && configuration.hosts == hosts &&
            configuration.roundTripMs == ms) {
            return &configuration;
        }
    }
    return nullptr;
}

const Figure kRate = [](const RoundTripSample& s) { return s.signInsPerSecond; };
const Figure kLight = [](const RoundTripSample& s) { return s.lightPerSecond; };
const Figure kAnonymousP50 = [](const RoundTripSample& s) { return s.anonymousP50Ms; };
const Figure kAnonymousP99 = [](const RoundTripSample& s) { return s.anonymousP99Ms; };
const Figure kIdleP99 = [](const RoundTripSample& s) { return s.idleP99Ms; };
// Both ping selectors rely on pingMs being sorted already and do no sorting of their own.
const Figure kPingP50 = [](const RoundTripSample& s) { return Percentile(s.pingMs, 0.5); };
const Figure kPingP99 = [](const RoundTripSample& s) { return Percentile(s.pingMs, 0.99); };

}  // namespace

void PrintRoundTripReport(const RoundTripResults& results, std::ostream& out) {
    out << "HTTP benchmark, a farm with its replay store a round trip away: " << results.network
        << '\n'
        << results.conditions << '\n'
        << "sign-ins/s: Kerberos requests (a fresh token each) over " << results.connections
        << " keep-alive connections spread over the hosts, each\n"
           "connection sending as soon as it has its answer. anon: one request without "
           "credentials\n"
           "(a 401) every ms, alone (idle), then beside a steady Kerberos load (light: 16\n"
           "connections per host, a sign-in every 16 ms each, 1,000/s per host offered; the\n"
           "column says what it reached). Medians of "
        << results.rounds << " rounds of " << Format("%.1f", results.seconds)
        << " s, the configurations interleaved;\nratios are the medians of the per-round ratios "
           "(same hosts at 0 ms; the same round's idle p99).\n"
           "rtt seen: ICMP round trips from host 1 to Redis during the full load (p50/p99).\n"
           "! some answer had another status or was lost; ~ the tokens ran out early\n\n";
    const bool compared = results.programs.size() > 1;
    for (std::size_t p = 0; p < results.programs.size(); ++p) {
        out << static_cast<char>('A' + p) << ": " << results.programs[p] << '\n';
    }
    if (compared) {
        out << "B / A: B's sign-ins/s over A's in the same configuration and round\n";
    }
    out << "\nproxy hosts  rtt set  rtt seen ms   sign-ins/s  / 0 ms     light   anon p50  anon p99"
           "  idle p99  p99/idle"
        << (compared ? "   B / A" : "") << '\n';
    for (const RoundTripConfiguration& c : results.configurations) {
        // A row at 0 ms finds itself here, so its ratio column reads 1.00; without a matching 0 ms
        // run the column shows a dash.
        const RoundTripConfiguration* zero = Find(results, c.program, c.hosts, 0);
        const RoundTripConfiguration* a = Find(results, 0, c.hosts, c.roundTripMs);
        std::string marks;
        // Each mark appears at most once per row, however many rounds had the problem.
        for (const RoundTripSample& sample : c.rounds) {
            if (!sample.trouble.empty() && marks.find('!') == std::string::npos) {
                marks += "!";
            }
            if (sample.exhausted && marks.find('~') == std::string::npos) {
                marks += "~";
            }
        }
        const std::string seen =
            Format("%.2f", MedianOf(c, kPingP50)) + "/" + Format("%.2f", MedianOf(c, kPingP99));
        // The widths equal those of the heading's column titles, leading blanks included (5, 6, 9,
        // 13, 13, 8 and so on), so a change to either needs the other. The marks join the rate
        // before padding and so stay inside its column.
        out << Padded(std::string(1, static_cast<char>('A' + c.program)), 5)
            << Padded(std::to_string(c.hosts), 6) << Padded(Format("%g", c.roundTripMs) + " ms", 9)
            << Padded(seen, 13) << Padded(Rate(MedianOf(c, kRate)) + marks, 13)
            << Padded(zero ? Format("%.2f", MedianRatio(c, *zero, kRate, kRate)) : "-", 8)
            << Padded(Rate(MedianOf(c, kLight)), 10)
            << Padded(Format("%.2f", MedianOf(c, kAnonymousP50)), 11)
            << Padded(Format("%.2f", MedianOf(c, kAnonymousP99)), 10)
            << Padded(Format("%.2f", MedianOf(c, kIdleP99)), 10)
            << Padded(Format("%.1f", MedianRatio(c, c, kAnonymousP99, kIdleP99)), 10);
        // Rows of program A leave the last column blank, since their ratio would compare A with
        // itself.
        if (compared && c.program > 0 && a != nullptr) {
            out << Padded(Format("%.2f", MedianRatio(c, *a, kRate, kRate)), 8);
        }
        out << '\n';
    }
    for (std::size_t p = 0; p < results.programs.size(); ++p) {
        const auto program = static_cast<int>(p);
        const RoundTripConfiguration* goal = Find(results, program, kGoalHosts, kGoalRoundTripMs);
        const RoundTripConfiguration* zero = Find(results, program, kGoalHosts, 0);
        out << "Goals at a 4 ms round trip with 3 hosts, " << static_cast<char>('A' + p) << ":";
        // Both runs are needed: the 4 ms one is judged and the 0 ms one is its yardstick.
        if (goal == nullptr || zero == nullptr) {
            out << " not measured in this run\n";
            continue;
        }
        const double kept = MedianRatio(*goal, *zero, kRate, kRate);
        // The configuration serves as its own baseline: the probe beside the load is divided by
        // the idle probe of the same round, so 5 ms over 2 ms gives 2.5 and misses the limit.
        const double p99 = MedianRatio(*goal, *goal, kAnonymousP99, kIdleP99);
        // The unrounded ratio decides, so 0.796 is printed as 0.80 and still counts as missed.
        out << "\n  sign-ins/s >= 80 % of 0 ms: " << (kept >= kGoalRateKept ? "met" : "missed")
            << " (" << Format("%.2f", kept) << ")\n"
            << "  anonymous p99 <= 2x idle beside the Kerberos load: "
            << (p99 <= kGoalP99OverIdle ? "met" : "missed") << " (" << Format("%.1f", p99)
            << "x)\n";
    }
}

}  // namespace negauth::bench::http
