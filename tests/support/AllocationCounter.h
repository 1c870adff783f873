#pragma once

#include <cstdint>

// Counts heap allocations made by the current thread while a scope is open,
// to prove that audio-thread code allocates nothing. The global operator new
// family is replaced for the whole test program (it forwards to malloc), and
// malloc, calloc, realloc and the aligned allocators are wrapped too so that
// C allocations count as well; sanitizer builds keep their own allocator and
// count through its allocation hook instead. Nothing is
// counted while no scope is open, so other tests in the program are
// unaffected.
namespace testing_support
{
class AllocationScope
{
public:
    AllocationScope() noexcept;
    ~AllocationScope();

    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    /** Allocations (new or malloc family, any size) seen on this thread since the scope opened. */
    int64_t allocations() const noexcept;

private:
    int64_t start;
};

/** Allocations counted on this thread so far, over every scope. */
int64_t countedAllocations() noexcept;

/** Whether malloc and friends are counted (glibc builds, and sanitizer
    builds through their hook); operator new always is. */
bool countsMalloc() noexcept;
} // namespace testing_support
