// Base64 encoding and decoding of token-sized inputs, against memcpy of the same bytes: the
// floor any conversion of a token has to pay.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <negauth/Base64.h>
#include "bench/Rows.h"

namespace negauth::bench {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Both blocks 64-byte aligned, so that the floor does not depend on where the heap put them:
// from 4 KB on, glibc copies with `rep movsb`, which on some CPUs (this project's machine
// among them) runs twenty times slower into a destination that is not 64-byte aligned.
void BM_Memcpy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto bytes = RandomBytes(size);
    struct alignas(64) Line {
        std::uint8_t bytes[64];
    };
    std::vector<Line> source((size + 63) / 64);
    std::vector<Line> copy(source.size());
    std::memcpy(source.data(), bytes.data(), size);
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), size);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Encode(benchmark::State& state) {
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(negauth::EncodeBase64(bytes));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Decode(benchmark::State& state) {
    const std::u16string text =
        negauth::EncodeBase64(RandomBytes(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(negauth::DecodeBase64(text));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Token sizes: a small NTLM message, a typical Kerberos ticket, a large PAC, a worst case.
const int kTokenSizes[] = {100, 2 << 10, 12 << 10, 64 << 10};

std::string SizeName(int bytes) {
    return bytes < 1024 ? std::to_string(bytes) + " B" : std::to_string(bytes >> 10) + " KB";
}

// A benchmark function and the name it is registered under.
struct Named {
    const char* name;
    void (*function)(benchmark::State&);
};

}  // namespace

void RegisterBase64Benchmarks(const Options& options) {
    for (const Named& named : {Named{"BM_Memcpy", &BM_Memcpy}, Named{"BM_Encode", &BM_Encode},
                               Named{"BM_Decode", &BM_Decode}}) {
        auto* benchmark = benchmark::RegisterBenchmark(named.name, named.function);
        for (const int size : kTokenSizes) {
            benchmark->Arg(size);
        }
        if (options.quick) {
            benchmark->MinTime(0.001);
        }
    }
}

void AddBase64Rows(const RunCollector& runs, Table& table) {
    table.Section("base64 of a token, against memcpy of the same bytes (time per token)");
    for (const char* operation : {"Encode", "Decode"}) {
        for (const int size : kTokenSizes) {
            const std::string suffix = "/" + std::to_string(size);
            const auto* library = runs.Find(std::string("BM_") + operation + suffix);
            const auto* raw = runs.Find("BM_Memcpy" + suffix);
            if (library == nullptr || raw == nullptr) {
                continue;
            }
            const double libraryTime = library->GetAdjustedRealTime();
            const double rawTime = raw->GetAdjustedRealTime();
            table.Add({std::string(operation == std::string("Encode") ? "encode " : "decode ") +
                           SizeName(size),
                       FormatTime(libraryTime), FormatTime(rawTime),
                       FormatRatio(libraryTime / rawTime)});
        }
    }
}

}  // namespace negauth::bench
