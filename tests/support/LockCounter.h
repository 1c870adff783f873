#pragma once

#include <cstdint>

// Counts pthread mutex locks taken by the current thread while a scope is
// open, to prove that audio-thread code never locks. pthread_mutex_lock is
// interposed for the whole test program and forwards to the C library.
namespace testing_support
{
class LockScope
{
public:
    LockScope() noexcept;
    ~LockScope();

    LockScope (const LockScope&) = delete;
    LockScope& operator= (const LockScope&) = delete;

    int64_t locks() const noexcept;

private:
    int64_t start;
};
} // namespace testing_support
