// The cost of one Kerberos accept with the library's replay guard (tags in this process, in a
// file shared by processes, or in a Redis started here on loopback; MIT's file replay cache then
// off, keys from memory) against raw GSS-API accepting with its file replay cache and FILE
// keytab: replay protection on, on every side. For scale, raw GSS-API without either file (and so
// without replay protection). Tokens are made beforehand; the sides run in turn, the order changing
// each round.
#include <benchmark/benchmark.h>
#include <krb5/krb5.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "bench/BenchRealm.h"
#include "bench/RawAcceptor.h"
#include "bench/Rows.h"
#include "bench/Timing.h"
#include "common/Utf8Codec.h"
#include "harness/RedisServer.h"
#include "platform/posix/krb5direct/DirectAcceptor.h"

namespace negauth::bench {
namespace {

using harness::CachedCredential;
using harness::GssClient;

// `where`: the Redis's address or the file's path.
std::shared_ptr<const AcceptorConfig> GuardedConfig(ReplayStoreKind kind,
                                                    const std::string& where) {
    AcceptorOptions options;
    options.keytab = BenchRealm().Path("keytab");
    options.mechanisms = AllowedMechanisms::Negotiate;
    options.replayStore.kind = kind;
    options.replayStore.address = where;
    options.replayStore.path = where;
    AcceptorConfig::Created created = AcceptorConfig::Create(options);
    if (created.config == nullptr) {
        throw std::runtime_error("replay-guarded configuration: " + Describe(created.result));
    }
    return created.config;
}

// A throwaway Redis for the run; null when redis-server is not installed or does not start.
std::unique_ptr<harness::RedisServer> StartRedis() {
    try {
        return std::make_unique<harness::RedisServer>(BenchRealm().Path(""));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The realm's keytab copied into a MEMORY: keytab that lives for the run, for raw GSS-API's
// fastest acceptor: no file read, no replay cache.
std::string MemoryCopyOfKeytab() {
    static const std::string name = [] {
        krb5_context context = nullptr;
        krb5_keytab memory = nullptr;
        krb5_keytab file = nullptr;
        krb5_kt_cursor cursor{};
        krb5_keytab_entry entry{};
        const std::string copy = "MEMORY:negauth-bench";
        if (krb5_init_context(&context) != 0 ||
            krb5_kt_resolve(context, copy.c_str(), &memory) != 0 ||
            krb5_kt_resolve(context, ("FILE:" + BenchRealm().Path("keytab")).c_str(), &file) != 0 ||
            krb5_kt_start_seq_get(context, file, &cursor) != 0) {
            throw std::runtime_error("the keytab cannot be copied into memory");
        }
        while (krb5_kt_next_entry(context, file, &entry, &cursor) == 0) {
            krb5_kt_add_entry(context, memory, &entry);
            krb5_free_keytab_entry_contents(context, &entry);
        }
        krb5_kt_end_seq_get(context, file, &cursor);
        krb5_kt_close(context, file);
        // The handle and its context stay open, so that the copy lives for the run.
        return copy;
    }();
    return name;
}

double AcceptWithLibrary(const std::shared_ptr<const AcceptorConfig>& config,
                         const std::string& text) {
    const auto start = Clock::now();
    Result result;
    {
        Acceptor acceptor(config);
        result = acceptor.Step(text);
    }
    const auto end = Clock::now();
    if (result.status != Status::Ok) {
        throw std::runtime_error("library accept: " + Describe(result));
    }
    return NanosecondsBetween(start, end);
}

// The same through GSS-API alone: the library as it was before its direct Kerberos path.
double AcceptWithLibraryOverGss(const std::shared_ptr<const AcceptorConfig>& config,
                                const std::string& text) {
    platform::posix::krb5direct::SetDirectPathEnabled(false);
    const double time = AcceptWithLibrary(config, text);
    platform::posix::krb5direct::SetDirectPathEnabled(true);
    return time;
}

double AcceptRaw(const RawAcceptor& server, const Bytes& token) {
    const auto start = Clock::now();
    std::string peer;
    {
        GssContext context;
        Bytes reply;
        if (!server.Accept(context, token, reply, peer)) {
            throw std::runtime_error("raw accept did not complete");
        }
    }
    return NanosecondsBetween(start, Clock::now());
}

std::string TextOf(const Bytes& token) {
    std::string text;
    ConvertUtf16ToUtf8(EncodeBase64(token), text);
    return text;
}

void BM_GuardedKerberosAccept(benchmark::State& state) {
    try {
        BenchRealm();
        const WithoutProcessCredential guardedOnly;
        static const auto redis = StartRedis();
        const GssClient client =
            GssClient::KerberosFromCache("localhost", CachedCredential::Shared);
        const RawAcceptor raw;
        const std::string copy = MemoryCopyOfKeytab();
        gss_key_value_element_desc elements[2] = {{"keytab", copy.c_str()}, {"rcache", "none:"}};
        const RawAcceptor unguarded(gss_key_value_set_desc{2, elements});
        // The library's sides, in the order of their counters; Redis only when it runs.
        std::vector<std::shared_ptr<const AcceptorConfig>> guarded = {
            GuardedConfig(ReplayStoreKind::InProcess, ""),
            GuardedConfig(ReplayStoreKind::SharedFile, BenchRealm().Path("replay-table"))};
        if (redis != nullptr) {
            guarded.push_back(GuardedConfig(ReplayStoreKind::Redis, redis->Address()));
        }
        const char* const names[] = {"in_process_ns", "shared_file_ns", "redis_ns"};
        // The first token fetches the service ticket; the first accepts fill the pools.
        for (int i = 0; i < 3; ++i) {
            GssContext context;
            AcceptRaw(raw, client.Step(context));
            GssContext fourth;
            AcceptRaw(unguarded, client.Step(fourth));
            for (const auto& config : guarded) {
                GssContext second;
                AcceptWithLibrary(config, TextOf(client.Step(second)));
            }
        }
        Samples rawTimes;
        Samples unguardedTimes;
        Samples overGssTimes;
        std::vector<Samples> guardedTimes(guarded.size());
        int round = 0;
        for (auto _ : state) {
            const int sides = 3 + static_cast<int>(guarded.size());
            for (int turn = 0; turn < sides; ++turn) {
                const int side = (turn + round) % sides;
                GssContext context;
                const Bytes token = client.Step(context);
                if (side == 0) {
                    rawTimes.Add(AcceptRaw(raw, token));
                } else if (side == 1) {
                    unguardedTimes.Add(AcceptRaw(unguarded, token));
                } else if (side == 2) {
                    overGssTimes.Add(AcceptWithLibraryOverGss(guarded[0], TextOf(token)));
                } else {
                    const std::string text = TextOf(token);
                    guardedTimes[side - 3].Add(AcceptWithLibrary(guarded[side - 3], text));
                }
            }
            ++round;
        }
        state.counters["raw_ns"] = rawTimes.Median();
        state.counters["raw_unguarded_ns"] = unguardedTimes.Median();
        state.counters["in_process_gss_ns"] = overGssTimes.Median();
        for (std::size_t i = 0; i < std::size(names); ++i) {
            state.counters[names[i]] = i < guarded.size() ? guardedTimes[i].Median() : 0;
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

}  // namespace

void RegisterReplayBenchmarks(const Options& options) {
    benchmark::RegisterBenchmark("BM_GuardedKerberosAccept", BM_GuardedKerberosAccept)
        ->Setup(FreshReplayCache)
        ->Iterations(options.Scaled(2000))
        ->Unit(benchmark::kMicrosecond);
}

void AddReplayRows(const RunCollector& runs, Table& table) {
    const auto* run = runs.Find("BM_GuardedKerberosAccept");
    if (run == nullptr) {
        return;
    }
    table.Section(
        "Kerberos accept with replay protection, median each (raw: GSS-API, file replay cache)");
    const auto counter = [&](const char* name) { return run->counters.at(name).value; };
    table.Add({"in-process replay store", FormatTime(counter("in_process_ns")),
               FormatTime(counter("raw_ns")),
               FormatRatio(counter("in_process_ns") / counter("raw_ns"))});
    table.Add({"  the same through GSS-API alone", FormatTime(counter("in_process_gss_ns")),
               FormatTime(counter("raw_ns")),
               FormatRatio(counter("in_process_gss_ns") / counter("raw_ns"))});
    table.Add({"shared-file replay store", FormatTime(counter("shared_file_ns")),
               FormatTime(counter("raw_ns")),
               FormatRatio(counter("shared_file_ns") / counter("raw_ns"))});
    if (counter("redis_ns") > 0) {
        table.Add({"Redis replay store (loopback)", FormatTime(counter("redis_ns")),
                   FormatTime(counter("raw_ns")),
                   FormatRatio(counter("redis_ns") / counter("raw_ns"))});
    }
    // For scale: raw GSS-API with neither file, and so without any replay protection.
    table.Add({"  raw, MEMORY: keytab, rcache none:", FormatTime(counter("raw_unguarded_ns")),
               FormatTime(counter("raw_ns")),
               FormatRatio(counter("raw_unguarded_ns") / counter("raw_ns"))});
}

}  // namespace negauth::bench
