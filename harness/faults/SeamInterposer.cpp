#include "harness/faults/SeamInterposer.h"

#include <atomic>

#include "SeamMangledNames.h"
#include "harness/faults/AllocationFaults.h"
#include "platform/Platform.h"

namespace negauth::testing {
namespace {

std::atomic<std::int64_t> g_backendAllocations{0};
thread_local int t_depth = 0;

// The extent of one backend call: what AllocationFaults counted meanwhile is the backend's.
// Counting is per process, so the share is exact while one thread is counted at a time.
class BackendCall {
public:
    BackendCall() : start_(t_depth++ == 0 ? AllocationFaults::Counted() : 0) {}
    ~BackendCall() {
        if (--t_depth == 0) {
            g_backendAllocations += AllocationFaults::Counted() - start_;
        }
    }
    BackendCall(const BackendCall&) = delete;
    BackendCall& operator=(const BackendCall&) = delete;

private:
    std::int64_t start_;
};

}  // namespace

std::int64_t SeamInterposer::BackendAllocations() {
    return g_backendAllocations;
}

void SeamInterposer::ResetBackendAllocations() {
    g_backendAllocations = 0;
}

}  // namespace negauth::testing

namespace negauth::testing::interposed {

using namespace negauth::platform;

// For each seam function of that mangled name, the linker puts Wrap<name> in its place and still
// reaches the function itself as Real<name> (__wrap_ and __real_, with --wrap).
#define NEGAUTH_SEAM_FUNCTION(result, name, parameters, arguments)          \
    result Real##name parameters __asm__("__real_" NEGAUTH_MANGLED_##name); \
    result Wrap##name parameters __asm__("__wrap_" NEGAUTH_MANGLED_##name);
#include "platform/SeamFunctions.h"
#undef NEGAUTH_SEAM_FUNCTION

// A backend call: what AllocationFaults counts while it runs is the backend's share.
template <auto Real>
struct Interposed {
    template <typename... Arguments>
    static auto Call(Arguments... arguments) {
        const BackendCall call;
        return Real(arguments...);
    }
};

// The library's heap block: counted and failed like operator new, on the caller's side.
template <>
struct Interposed<&RealLocalAlloc> {
    static void* Call(UINT flags, SIZE_T bytes) {
        if (AllocationFaults::NextShouldFail()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        return RealLocalAlloc(flags, bytes);
    }
};

#define NEGAUTH_SEAM_FUNCTION(result, name, parameters, arguments) \
    result Wrap##name parameters {                                 \
        return Interposed<&Real##name>::Call arguments;            \
    }
#include "platform/SeamFunctions.h"
#undef NEGAUTH_SEAM_FUNCTION

}  // namespace negauth::testing::interposed
