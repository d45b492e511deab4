/*
 * Turns finished results into the plain-text report. PrintReport builds a Printer, which sorts the
 * targets into hosts and baselines by index and then writes the preamble, the header, a row per
 * concurrency and target, the 401 rows and the goals. The figures pass from the samples through
 * Median: directly for the absolute columns, as a list of per-round quotients for the ratio
 * columns. Header and Row each spell out the column widths, so the two must change together.
 */
#include "bench/http/Report.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace negauth::bench::http {
namespace {

// Takes its values by copy, so the sort leaves the caller's order alone. An even count gives the
// mean of the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) {
        // Without this return, middle would be 0 and the even branch would index far outside the
        // empty vector.
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The member pointer picks the figure, so one function serves the rate and both percentiles.
double MedianOf(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& sample : samples) {
        values.push_back(sample.*field);
    }
    return Median(values);
}

// The median over rounds of one figure of `host` over the same figure of `peer`.
double MedianRatio(const std::vector<Sample>& host, const std::vector<Sample>& peer,
                   double Sample::*field) {
    std::vector<double> ratios;
    // Position is the round number in both lists, so the quotient compares runs of the same round;
    // rounds that one side lacks are left out.
    for (std::size_t round = 0; round < std::min(host.size(), peer.size()); ++round) {
        // A round in which the peer scored 0 is skipped, as it has no quotient; with no round
        // left, Median gives 0.
        if (peer[round].*field > 0) {
            ratios.push_back(host[round].*field / peer[round].*field);
        }
    }
    return Median(ratios);
}

// `format` must hold exactly one conversion for a double. The text is cut at 31 characters, which
// is ample for the short figures printed here.
std::string Format(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// 12345.6 as "12,346".
std::string Rate(double perSecond) {
    // Adding 0.5 before the cast, which truncates, rounds a rate to the nearest whole number:
    // 12345.6 becomes 12346.1 and then 12346.
    std::string digits = std::to_string(static_cast<long long>(perSecond + 0.5));
    // Commas go in from the right, so those already placed don't shift the next position: 1234567
    // becomes 1234,567 and then 1,234,567. The index is signed because a number under three digits
    // starts below 0, and stopping at 0 keeps a comma from leading.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// One affected round is enough to mark the whole row; both marks together read "!~". Print
// explains them in its preamble.
std::string Marks(const std::vector<Sample>& samples) {
    std::string marks;
    if (std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return !s.Clean(); })) {
        marks += "!";
    }
    if (std::any_of(samples.begin(), samples.end(), [](const Sample& s) { return s.exhausted; })) {
        marks += "~";
    }
    return marks;
}

// Text that already fills the width is returned whole, never cut, so a long name pushes the rest
// of its line to the right. `right` puts the spaces in front.
std::string Padded(const std::string& text, std::size_t width, bool right) {
    if (text.size() >= width) {
        return text;
    }
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

class Printer {
public:
    Printer(const Results& results, std::ostream& out) : results_(results), out_(out) {
        for (std::size_t t = 0; t < results.targets.size(); ++t) {
            (results.targets[t].baseline ? baselines_ : hosts_).push_back(t);
        }
    }

    void Print() {
        out_ << (results_.farm ? "HTTP benchmark: three proxies sharing one Redis replay store "
                                 "against one host with the same store, on loopback, one load "
                                 "generator spreading the connections over the three\n"
                               : "HTTP benchmark: the proxy against Apache 2.4 with "
                                 "mod_auth_gssapi on loopback, one load generator\n")
             << results_.conditions << '\n'
             << "Authenticated Kerberos requests, a fresh token per request over keep-alive; "
                "medians of "
             << results_.rounds << " interleaved rounds of " << Format("%.1f", results_.seconds)
             << " s;\nratios are the median of the per-round ratios ("
             << (results_.farm ? "farm over one host" : "host over Apache")
             << " in the same round).\n"
             << "! some answer had another status or was lost; ~ the tokens ran out early\n\n";
        Header();
        for (std::size_t c = 0; c < results_.connections.size(); ++c) {
            for (std::size_t t = 0; t < results_.targets.size(); ++t) {
                // Row gets a lookup rather than one list, because it also needs each baseline's
                // samples at this same concurrency for the ratios.
                Row(std::to_string(results_.connections[c]), t,
                    [&](std::size_t target) -> const std::vector<Sample>& {
                        return results_.authenticated[target][c];
                    });
            }
        }
        out_ << "401s (no credentials) at " << results_.challengeConnections << " connections:\n";
        for (std::size_t t = 0; t < results_.targets.size(); ++t) {
            Row("", t, [&](std::size_t target) -> const std::vector<Sample>& {
                return results_.challenges[target];
            });
        }
        Goals();
    }

private:
    using Column = std::function<const std::vector<Sample>&(std::size_t)>;

    void Header() {
        std::string line = Padded("conns", 6, true) + "  " + Padded("server", 24, false) +
                           Padded("req/s", 9, true) + Padded("p50 ms", 9, true) +
                           Padded("p99 ms", 9, true);
        // Blank space as wide as the columns before the ratios: 6 for conns, 2 for the gap, 24 for
        // the server and three figures of 9.
        std::string names = std::string(6 + 2 + 24 + 27, ' ');
        for (const char* figure : {"req/s", "p99"}) {
            line +=
                "  " + Padded(std::string(figure) + (results_.farm ? " / one host" : " / Apache"),
                              10 * baselines_.size(), false);
        }
        // One group of baseline names for each ratio figure, req/s and p99, in 10-character cells
        // that match Row's.
        for (int twice = 0; twice < 2; ++twice) {
            names += "  ";
            for (const std::size_t a : baselines_) {
                names += Padded(ShortName(results_.targets[a].name), 10, false);
            }
        }
        out_ << line << '\n';
        // One baseline needs no names under the ratios.
        if (baselines_.size() > 1) {
            out_ << names << '\n';
        }
    }

    // Keeps what follows the first ", ", so "server, variant" becomes "variant"; a name without a
    // comma stays whole.
    static std::string ShortName(const std::string& apacheName) {
        const std::size_t comma = apacheName.find(", ");
        return comma == std::string::npos ? apacheName : apacheName.substr(comma + 2);
    }

    void Row(const std::string& connections, std::size_t target, const Column& samplesOf) {
        const std::vector<Sample>& samples = samplesOf(target);
        std::string line = Padded(connections, 6, true) + "  " +
                           Padded(results_.targets[target].name + Marks(samples), 24, false) +
                           Padded(Rate(MedianOf(samples, &Sample::perSecond)), 9, true) +
                           Padded(Format("%.2f", MedianOf(samples, &Sample::p50Ms)), 9, true) +
                           Padded(Format("%.2f", MedianOf(samples, &Sample::p99Ms)), 9, true);
        // Baselines get no ratios, so their lines end after the p99 column.
        if (!results_.targets[target].baseline) {
            // The order of these two fields must match the order of the figures in Header.
            for (double Sample::*field : {&Sample::perSecond, &Sample::p99Ms}) {
                line += "  ";
                for (const std::size_t a : baselines_) {
                    line += Padded(Format("%.2f", MedianRatio(samples, samplesOf(a), field)), 10,
                                   false);
                }
            }
        }
        out_ << line << '\n';
    }

    // One goal: `test` over every (host, Apache, concurrency) it names.
    void Goal(const std::string& what, std::size_t host, const std::vector<int>& connections,
              double Sample::*field, const std::function<bool(double)>& met) {
        std::string misses;
        bool measured = false;
        for (std::size_t c = 0; c < results_.connections.size(); ++c) {
            if (std::find(connections.begin(), connections.end(), results_.connections[c]) ==
                connections.end()) {
                continue;
            }
            for (const std::size_t a : baselines_) {
                const double ratio = MedianRatio(results_.authenticated[host][c],
                                                 results_.authenticated[a][c], field);
                // Stays false when none of the named concurrencies was run, and then no verdict is
                // printed at all.
                measured = true;
                if (!met(ratio)) {
                    // Each miss starts with a space, so the list can follow "missed at" directly.
                    misses += " " + std::to_string(results_.connections[c]) + " (" +
                              ShortName(results_.targets[a].name) + ": " + Format("%.2f", ratio) +
                              ")";
                }
            }
        }
        if (measured) {
            out_ << "  " << what << ": " << (misses.empty() ? "met" : "missed at" + misses) << '\n';
        }
    }

    void Goals() {
        if (baselines_.empty() || results_.farm) {
            return;
        }
        out_ << "Goals, against both Apache configurations:\n";
        for (const std::size_t h : hosts_) {
            const std::string& name = results_.targets[h].name;
            // The target's name decides its goals: "--workers" in it selects the 2x goal at 16 and
            // 64 connections, otherwise the two goals over all measured concurrencies apply.
            // Renaming a target can therefore change what it is held to.
            if (name.find("--workers") == std::string::npos) {
                Goal(name + " >= 1.5x Apache's req/s at every concurrency", h, results_.connections,
                     &Sample::perSecond, [](double r) { return r >= 1.5; });
                Goal(name + " p99 <= Apache's at every concurrency", h, results_.connections,
                     &Sample::p99Ms, [](double r) { return r <= 1.0; });
            } else {
                Goal(name + " >= 2x Apache's req/s at 16 and 64 connections", h, {16, 64},
                     &Sample::perSecond, [](double r) { return r >= 2.0; });
            }
        }
    }

    // Both references belong to the caller and must outlive the Printer.
    const Results& results_;
    std::ostream& out_;
    // Indexes into results_.targets, which are also the first index of `authenticated` and
    // `challenges`.
    std::vector<std::size_t> hosts_;
    std::vector<std::size_t> baselines_;
};

}  // namespace

void PrintReport(const Results& results, std::ostream& out) {
    Printer(results, out).Print();
}

}  // namespace negauth::bench::http
