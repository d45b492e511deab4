// Base64 encoding and decoding of token-sized inputs, against memcpy of the same bytes: the
// floor any conversion of a token has to pay.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "auth/Base64.h"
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

void BM_Memcpy(benchmark::State& state) {
    const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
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
#define NEGAUTH_TOKEN_SIZES Arg(100)->Arg(2 << 10)->Arg(12 << 10)->Arg(64 << 10)
BENCHMARK(BM_Memcpy)->NEGAUTH_TOKEN_SIZES;
BENCHMARK(BM_Encode)->NEGAUTH_TOKEN_SIZES;
BENCHMARK(BM_Decode)->NEGAUTH_TOKEN_SIZES;

const int kTokenSizes[] = {100, 2 << 10, 12 << 10, 64 << 10};

std::string SizeName(int bytes) {
    return bytes < 1024 ? std::to_string(bytes) + " B" : std::to_string(bytes >> 10) + " KB";
}

}  // namespace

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
