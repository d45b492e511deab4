// One host of a farm for the replay tests: an acceptor process with its own replay cache folder
// that shares a replay store, a Redis or "file:PATH". Arguments: keytab, store, policy ("closed"
// or "open"), replay cache folder, retry interval and clock skew in milliseconds. It prints READY,
// then answers each line of token text on its stdin with "Status|detail" on its stdout.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <negauth/Acceptor.h>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s KEYTAB STORE closed|open RCACHEDIR RETRY_MS SKEW_MS\n",
                     argv[0]);
        return 2;
    }
    // Each host stands for a machine of its own, with its own file replay cache.
    setenv("KRB5RCACHEDIR", argv[4], 1);
    negauth::AcceptorOptions options;
    options.keytab = argv[1];
    const std::string store = argv[2];
    if (store.starts_with("file:")) {
        options.replayStore.kind = negauth::ReplayStoreKind::SharedFile;
        options.replayStore.path = store.substr(5);
    } else {
        options.replayStore.kind = negauth::ReplayStoreKind::Redis;
        options.replayStore.address = store;
    }
    options.replayStore.whenUnavailable = std::string(argv[3]) == "open"
                                              ? negauth::ReplayStoreUnavailablePolicy::FailOpen
                                              : negauth::ReplayStoreUnavailablePolicy::FailClosed;
    options.replayStore.retryInterval = std::chrono::milliseconds(std::atoi(argv[5]));
    options.replayStore.clockSkew = std::chrono::milliseconds(std::atoi(argv[6]));
    options.replayStore.margin = std::chrono::milliseconds(0);
    const negauth::AcceptorConfig::Created created = negauth::AcceptorConfig::Create(options);
    if (created.config == nullptr) {
        std::cout << "FAILED " << negauth::Describe(created.result) << std::endl;
        return 1;
    }
    std::cout << "READY" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        negauth::Acceptor acceptor(created.config);
        const negauth::Result result = acceptor.Step(line);
        std::cout << negauth::ToString(result.status) << '|' << result.nativeStatus << '|'
                  << result.detail.message << std::endl;
    }
    return 0;
}
