#include "LockCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
    #define OLVO_COUNTS_LOCKS 0
#elif defined(__has_feature)
    #if __has_feature(thread_sanitizer)
        #define OLVO_COUNTS_LOCKS 0
    #endif
#endif
#ifndef OLVO_COUNTS_LOCKS
    #define OLVO_COUNTS_LOCKS 1
#endif

namespace
{
thread_local int openScopes = 0;
thread_local int64_t lockCount = 0;
} // namespace

// ThreadSanitizer learns about every lock through its own pthread_mutex_lock:
// replacing it there would hide the locks from it, so nothing is counted.
#if OLVO_COUNTS_LOCKS
namespace
{
using LockFunction = int (*) (pthread_mutex_t*);

LockFunction realLock()
{
    // Looked up once, before any test runs (see below), so the lookup itself
    // never happens inside a counted scope.
    static const auto function = reinterpret_cast<LockFunction> (::dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return function;
}

[[maybe_unused]] const auto resolvedAtStartup = realLock();
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (openScopes > 0)
        ++lockCount;
    return realLock() (mutex);
}
#endif

namespace testing_support
{
LockScope::LockScope() noexcept : start (lockCount) { ++openScopes; }
LockScope::~LockScope() { --openScopes; }
int64_t LockScope::locks() const noexcept { return lockCount - start; }
} // namespace testing_support
