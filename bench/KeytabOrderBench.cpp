// A Kerberos accept with no service named and 500 other services' keys in the keytab, the
// service's own keys before them and after them: `negauth::Acceptor` (in-process replay store,
// so no replay cache file on any side) with the direct Kerberos path, which looks the key up by
// the ticket's principal and key version, and through GSS-API alone, which tries the keys in the
// file's order; against raw GSS-API on the same keytab file without a replay cache. The sides run
// in turn, the order changing each round.
#include <benchmark/benchmark.h>
#include <krb5/krb5.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <negauth/Acceptor.h>
#include <negauth/Base64.h>
#include "bench/BenchRealm.h"
#include "bench/RawAcceptor.h"
#include "bench/Rows.h"
#include "bench/Timing.h"
#include "common/Utf8Codec.h"
#include "platform/posix/krb5direct/DirectAcceptor.h"

namespace negauth::bench {
namespace {

using harness::CachedCredential;
using harness::GssClient;

constexpr int kOtherServices = 500;

// Writes the realm's keytab entries and kOtherServices random keys of made-up services into a
// new keytab file at `path`, the realm's first or last.
void WriteCrowdedKeytab(const std::string& path, bool serviceFirst) {
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0) {
        throw std::runtime_error("no Kerberos context");
    }
    std::unique_ptr<std::remove_pointer_t<krb5_context>, decltype(&krb5_free_context)> owner(
        context, &krb5_free_context);
    krb5_keytab realm = nullptr;
    krb5_keytab crowded = nullptr;
    if (krb5_kt_resolve(context, ("FILE:" + BenchRealm().Path("keytab")).c_str(), &realm) != 0 ||
        krb5_kt_resolve(context, ("WRFILE:" + path).c_str(), &crowded) != 0) {
        throw std::runtime_error("the keytabs cannot be opened");
    }
    const auto addService = [&] {
        krb5_kt_cursor cursor{};
        krb5_keytab_entry entry{};
        if (krb5_kt_start_seq_get(context, realm, &cursor) != 0) {
            throw std::runtime_error("the realm's keytab cannot be read");
        }
        while (krb5_kt_next_entry(context, realm, &entry, &cursor) == 0) {
            krb5_kt_add_entry(context, crowded, &entry);
            krb5_free_keytab_entry_contents(context, &entry);
        }
        krb5_kt_end_seq_get(context, realm, &cursor);
    };
    const auto addOthers = [&] {
        for (int i = 0; i < kOtherServices; ++i) {
            krb5_keytab_entry entry{};
            const std::string name =
                "HTTP/other-" + std::to_string(i) + "@" + std::string(harness::TestRealm::kRealm);
            if (krb5_parse_name(context, name.c_str(), &entry.principal) != 0 ||
                krb5_c_make_random_key(context, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &entry.key) != 0) {
                throw std::runtime_error("no key for another service");
            }
            entry.vno = 1;
            krb5_kt_add_entry(context, crowded, &entry);
            krb5_free_keytab_entry_contents(context, &entry);
        }
    };
    if (serviceFirst) {
        addService();
        addOthers();
    } else {
        addOthers();
        addService();
    }
    krb5_kt_close(context, crowded);
    krb5_kt_close(context, realm);
}

std::shared_ptr<const AcceptorConfig> ConfigFor(const std::string& keytab) {
    AcceptorOptions options;
    options.keytab = keytab;
    options.replayStore.kind = ReplayStoreKind::InProcess;
    AcceptorConfig::Created created = AcceptorConfig::Create(options);
    if (created.config == nullptr) {
        throw std::runtime_error("configuration: " + Describe(created.result));
    }
    return created.config;
}

double AcceptWithLibrary(const std::shared_ptr<const AcceptorConfig>& config, const Bytes& token,
                         bool direct) {
    std::string text;
    ConvertUtf16ToUtf8(EncodeBase64(token), text);
    platform::posix::krb5direct::SetDirectPathEnabled(direct);
    const auto start = Clock::now();
    const Result result = Acceptor(config).Step(text);
    const auto end = Clock::now();
    platform::posix::krb5direct::SetDirectPathEnabled(true);
    if (result.status != Status::Ok) {
        throw std::runtime_error("library accept: " + Describe(result));
    }
    return NanosecondsBetween(start, end);
}

double AcceptRaw(const RawAcceptor& server, const Bytes& token) {
    const auto start = Clock::now();
    GssContext context;
    Bytes reply;
    std::string peer;
    if (!server.Accept(context, token, reply, peer)) {
        throw std::runtime_error("raw accept did not complete");
    }
    return NanosecondsBetween(start, Clock::now());
}

void KeytabOrder(benchmark::State& state, bool serviceFirst) {
    try {
        // A guarded acceptor may not share the process with the unguarded process-wide one.
        const WithoutProcessCredential guardedOnly;
        const std::string keytab =
            BenchRealm().Path(serviceFirst ? "crowded-first.keytab" : "crowded-last.keytab");
        WriteCrowdedKeytab(keytab, serviceFirst);
        const auto config = ConfigFor(keytab);
        gss_key_value_element_desc elements[2] = {{"keytab", keytab.c_str()}, {"rcache", "none:"}};
        const RawAcceptor raw(gss_key_value_set_desc{2, elements});
        const GssClient client =
            GssClient::KerberosFromCache("localhost", CachedCredential::Shared);
        Samples direct;
        Samples gss;
        Samples rawTimes;
        for (int i = 0; i < 3; ++i) {
            GssContext a;
            GssContext b;
            GssContext c;
            AcceptWithLibrary(config, client.Step(a), true);
            AcceptWithLibrary(config, client.Step(b), false);
            AcceptRaw(raw, client.Step(c));
        }
        int round = 0;
        for (auto _ : state) {
            for (int turn = 0; turn < 3; ++turn) {
                GssContext context;
                const Bytes token = client.Step(context);
                switch ((turn + round) % 3) {
                    case 0:
                        direct.Add(AcceptWithLibrary(config, token, true));
                        break;
                    case 1:
                        gss.Add(AcceptWithLibrary(config, token, false));
                        break;
                    default:
                        rawTimes.Add(AcceptRaw(raw, token));
                }
            }
            ++round;
        }
        state.counters["direct_ns"] = direct.Median();
        state.counters["gss_ns"] = gss.Median();
        state.counters["raw_ns"] = rawTimes.Median();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_KeytabServiceFirst(benchmark::State& state) {
    KeytabOrder(state, true);
}

void BM_KeytabServiceLast(benchmark::State& state) {
    KeytabOrder(state, false);
}

}  // namespace

void RegisterKeytabOrderBenchmarks(const Options& options) {
    benchmark::RegisterBenchmark("BM_KeytabServiceFirst", BM_KeytabServiceFirst)
        ->Iterations(options.Scaled(300))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_KeytabServiceLast", BM_KeytabServiceLast)
        ->Iterations(options.Scaled(100))
        ->Unit(benchmark::kMicrosecond);
}

void AddKeytabOrderRows(const RunCollector& runs, Table& table) {
    table.Section("Kerberos accept, no service named, " + std::to_string(kOtherServices) +
                  " other services' keys in the keytab, median each (raw: GSS-API, the same "
                  "keytab file, no replay cache)");
    for (const auto& [name, label] :
         {std::pair{"BM_KeytabServiceFirst", "the service's keys first"},
          std::pair{"BM_KeytabServiceLast", "the service's keys last"}}) {
        const auto* run = runs.Find(name);
        if (run == nullptr) {
            continue;
        }
        const auto counter = [&](const char* which) { return run->counters.at(which).value; };
        table.Add({std::string(label) + ", direct path", FormatTime(counter("direct_ns")),
                   FormatTime(counter("raw_ns")),
                   FormatRatio(counter("direct_ns") / counter("raw_ns"))});
        table.Add({"  the same through GSS-API alone", FormatTime(counter("gss_ns")),
                   FormatTime(counter("raw_ns")),
                   FormatRatio(counter("gss_ns") / counter("raw_ns"))});
    }
}

}  // namespace negauth::bench
