// Acceptor throughput: Kerberos exchanges inside SPNEGO accepted per second through the library
// (NegotiateAuthenticator on the process-wide credential) at 1, 2, 4 and 8 threads, beside raw
// GSS-API accepting the same kind of tokens with one credential shared by all threads and with a
// credential per thread. The initiator tokens are made before anything is timed, one per
// exchange (the replay cache refuses a token seen before), so the figures are the acceptor's
// alone. Prints Google Benchmark's rows, then one table of exchanges per second.
//
//   negauth_acceptor_throughput_bench [--exchanges_per_thread=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <gssapi/gssapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "auth/LocalMemory.h"
#include "auth/NegotiateAuthenticator.h"
#include "auth/Status.h"
#include "tests/integration/support/GssClient.h"
#include "tests/integration/support/TestRealm.h"

namespace negauth::bench {
namespace {

using integration::Bytes;
using integration::GssClient;

enum class Acceptor { Library, RawShared, RawPerThread };
constexpr Acceptor kAcceptors[] = {Acceptor::Library, Acceptor::RawShared, Acceptor::RawPerThread};
constexpr int kThreadCounts[] = {1, 2, 4, 8};

const char* NameOf(Acceptor acceptor) {
    switch (acceptor) {
        case Acceptor::Library:
            return "Library";
        case Acceptor::RawShared:
            return "RawGssSharedCredential";
        case Acceptor::RawPerThread:
            return "RawGssCredentialPerThread";
    }
    return "";
}

int g_exchangesPerThread = 3000;

// The tokens of one benchmark: [thread][exchange].
std::map<std::pair<Acceptor, int>, std::vector<std::vector<Bytes>>> g_tokens;

// What the library asks of the keytab: SPNEGO, and Kerberos and NTLM on their own, as far as
// they are installed.
gss_cred_id_t AcquireRawAcceptor() {
    static gss_OID_desc spnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
    static gss_OID_desc kerberos = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};
    static gss_OID_desc ntlm = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
    OM_uint32 minor = 0;
    gss_OID_set installed = GSS_C_NO_OID_SET;
    gss_OID_set wanted = GSS_C_NO_OID_SET;
    gss_indicate_mechs(&minor, &installed);
    gss_create_empty_oid_set(&minor, &wanted);
    for (gss_OID mechanism : {&spnego, &kerberos, &ntlm}) {
        int present = 0;
        gss_test_oid_set_member(&minor, mechanism, installed, &present);
        if (present != 0) {
            gss_add_oid_set_member(&minor, mechanism, &wanted);
        }
    }
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    const OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, wanted,
                                             GSS_C_ACCEPT, &credential, nullptr, nullptr);
    gss_release_oid_set(&minor, &installed);
    gss_release_oid_set(&minor, &wanted);
    if (GSS_ERROR(major)) {
        throw std::runtime_error("raw acceptor: " + integration::DescribeGss(major, minor));
    }
    return credential;
}

// One raw exchange as a server without the library runs it: accept, read the client's name,
// release everything. False when the token was not accepted in one leg.
bool RawAccept(gss_cred_id_t credential, const Bytes& input) {
    OM_uint32 minor = 0;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc token = {input.size(), const_cast<std::uint8_t*>(input.data())};
    gss_buffer_desc reply = GSS_C_EMPTY_BUFFER;
    gss_name_t peer = GSS_C_NO_NAME;
    const OM_uint32 major =
        gss_accept_sec_context(&minor, &context, credential, &token, GSS_C_NO_CHANNEL_BINDINGS,
                               &peer, nullptr, &reply, nullptr, nullptr, nullptr);
    bool accepted = major == GSS_S_COMPLETE;
    if (accepted) {
        gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
        accepted = !GSS_ERROR(gss_display_name(&minor, peer, &name, nullptr));
        gss_release_buffer(&minor, &name);
    }
    gss_release_buffer(&minor, &reply);
    gss_release_name(&minor, &peer);
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    return accepted;
}

bool LibraryAccept(const Bytes& token) {
    NegotiateAuthenticator acceptor;
    Text reply;
    Text user;
    Text domain;
    const std::int32_t status =
        acceptor.ProcessAuthInfo(std::span<const std::uint8_t>(token), reply, user, domain);
    acceptor.Dispose();
    return status == SEC_E_OK && user && !user->empty();
}

gss_cred_id_t g_sharedRawCredential = GSS_C_NO_CREDENTIAL;

// The replay cache grows with every accepted token and accepting slows as it grows, so each
// benchmark starts on an empty one of its own: MIT's default cache finds its folder in the
// environment when it stores, whichever credential it stores for.
std::string g_replayCacheRoot;

void FreshReplayCache(const benchmark::State&) {
    static int number = 0;
    const std::string folder = g_replayCacheRoot + "/" + std::to_string(++number);
    std::filesystem::create_directories(folder);
    setenv("KRB5RCACHEDIR", folder.c_str(), 1);
}

void AcceptorThroughput(benchmark::State& state, Acceptor acceptor) {
    const std::vector<Bytes>& tokens =
        g_tokens.at({acceptor, state.threads()})[static_cast<std::size_t>(state.thread_index())];
    gss_cred_id_t own = GSS_C_NO_CREDENTIAL;
    if (acceptor == Acceptor::RawPerThread) {
        own = AcquireRawAcceptor();
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const Bytes& token = tokens.at(next++);
        const bool accepted = acceptor == Acceptor::Library ? LibraryAccept(token)
                              : acceptor == Acceptor::RawShared
                                  ? RawAccept(g_sharedRawCredential, token)
                                  : RawAccept(own, token);
        if (!accepted) {
            state.SkipWithError("a token was not accepted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (own != GSS_C_NO_CREDENTIAL) {
        OM_uint32 minor = 0;
        gss_release_cred(&minor, &own);
    }
}

// Every token every benchmark will use, made by all cores at once.
void MakeTokens() {
    std::vector<std::vector<Bytes>*> slices;
    for (Acceptor acceptor : kAcceptors) {
        for (int threads : kThreadCounts) {
            auto& perThread = g_tokens[{acceptor, threads}];
            perThread.resize(static_cast<std::size_t>(threads));
            for (auto& slice : perThread) {
                slices.push_back(&slice);
            }
        }
    }
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    std::vector<std::string> failures(workers);
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([w, workers, &slices, &failures] {
            try {
                for (std::size_t s = w; s < slices.size(); s += workers) {
                    slices[s]->reserve(static_cast<std::size_t>(g_exchangesPerThread));
                    for (int i = 0; i < g_exchangesPerThread; ++i) {
                        slices[s]->push_back(GssClient::KerberosFromCache().Step());
                    }
                }
            } catch (const std::exception& e) {
                failures[w] = e.what();
            }
        });
    }
    for (auto& worker : pool) {
        worker.join();
    }
    for (const std::string& failure : failures) {
        if (!failure.empty()) {
            throw std::runtime_error("making tokens: " + failure);
        }
    }
}

// Google Benchmark's console rows, and the figures kept for the table at the end.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (!run.error_occurred && rate != run.counters.end()) {
                rates_[{run.run_name.function_name, static_cast<int>(run.threads)}] = rate->second;
            }
        }
    }

    void PrintTable() const {
        std::printf("\nexchanges per second (%u cores, %d exchanges per thread)\n",
                    std::thread::hardware_concurrency(), g_exchangesPerThread);
        std::printf("%-28s", "threads");
        for (int threads : kThreadCounts) {
            std::printf("%10d", threads);
        }
        std::printf("\n");
        for (Acceptor acceptor : kAcceptors) {
            std::printf("%-28s", NameOf(acceptor));
            for (int threads : kThreadCounts) {
                std::printf("%10.0f", Rate(acceptor, threads));
            }
            std::printf("\n");
        }
        const double library8 = Rate(Acceptor::Library, 8);
        const double library1 = Rate(Acceptor::Library, 1);
        const double raw8 = Rate(Acceptor::RawPerThread, 8);
        if (library1 > 0 && raw8 > 0) {
            std::printf(
                "library at 8 threads: %.0f%% of raw per-thread credentials, %.2fx its "
                "1-thread figure\n",
                100.0 * library8 / raw8, library8 / library1);
        }
    }

private:
    double Rate(Acceptor acceptor, int threads) const {
        const auto found = rates_.find({NameOf(acceptor), threads});
        return found == rates_.end() ? 0.0 : static_cast<double>(found->second);
    }

    std::map<std::pair<std::string, int>, double> rates_;
};

// Takes --exchanges_per_thread=N out of the arguments Google Benchmark sees.
void ReadOwnFlags(int& argc, char** argv) {
    constexpr const char* kFlag = "--exchanges_per_thread=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0) {
            g_exchangesPerThread = std::max(1, std::atoi(argv[i] + std::strlen(kFlag)));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

int Run(int argc, char** argv) {
    ReadOwnFlags(argc, argv);
    benchmark::Initialize(&argc, argv);
    integration::TestRealm realm;
    if (NegotiateAuthenticator::InitializeAuthenticator() != SEC_E_OK) {
        std::fprintf(stderr, "the library's acceptor credential could not be acquired\n");
        return 1;
    }
    // The first token fetches the service ticket into the cache; the others reuse it.
    GssClient::KerberosFromCache().Step();
    MakeTokens();
    g_sharedRawCredential = AcquireRawAcceptor();

    g_replayCacheRoot = realm.Path("replay-caches");
    // By thread count first, so that the figures compared with each other are taken close
    // together in time, on a machine whose other load may change.
    for (int threads : kThreadCounts) {
        for (Acceptor acceptor : kAcceptors) {
            benchmark::RegisterBenchmark(NameOf(acceptor), AcceptorThroughput, acceptor)
                ->Setup(FreshReplayCache)
                ->Threads(threads)
                ->Iterations(g_exchangesPerThread)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();

    OM_uint32 minor = 0;
    gss_release_cred(&minor, &g_sharedRawCredential);
    g_tokens.clear();
    return 0;
}

}  // namespace
}  // namespace negauth::bench

int main(int argc, char** argv) {
    try {
        return negauth::bench::Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
