#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define OLVO_SANITIZED_MALLOC 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
        #define OLVO_SANITIZED_MALLOC 1
    #endif
#endif
#ifndef OLVO_SANITIZED_MALLOC
    #define OLVO_SANITIZED_MALLOC 0
#endif

// Sanitizers replace malloc themselves and must keep doing so (they report
// allocations to a hook instead); elsewhere glibc's own entry points let the
// C allocation functions be wrapped.
#if ! OLVO_SANITIZED_MALLOC && defined(__GLIBC__)
    #define OLVO_WRAPS_MALLOC 1
#else
    #define OLVO_WRAPS_MALLOC 0
#endif

namespace
{
// Constant-initialised thread locals live in the static TLS block: reading
// them inside malloc never allocates or recurses.
thread_local int openScopes = 0;
thread_local int64_t allocationCount = 0;

inline void noteAllocation() noexcept
{
    if (openScopes > 0)
        ++allocationCount;
}
} // namespace

namespace testing_support
{
AllocationScope::AllocationScope() noexcept : start (allocationCount)
{
    ++openScopes;
}

AllocationScope::~AllocationScope()
{
    --openScopes;
}

int64_t AllocationScope::allocations() const noexcept
{
    return allocationCount - start;
}

int64_t countedAllocations() noexcept
{
    return allocationCount;
}

bool countsMalloc() noexcept
{
    return OLVO_WRAPS_MALLOC || OLVO_SANITIZED_MALLOC;
}
} // namespace testing_support

//==============================================================================
#if OLVO_SANITIZED_MALLOC
// Sanitizers keep their own allocator (and its checks, such as mismatched
// new/delete); they report every allocation of any kind to a hook instead.
// Declared here: GCC does not ship the header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));

namespace
{
void onMalloc (const volatile void*, std::size_t) { noteAllocation(); }
void onFree (const volatile void*) {}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace
#else
// The operator new family forwards to malloc. Where malloc is wrapped it
// counts the allocation itself, so new counts only where it is not.
namespace
{
void* newImpl (std::size_t size)
{
    if (! OLVO_WRAPS_MALLOC)
        noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* newAlignedImpl (std::size_t size, std::align_val_t alignment)
{
    if (! OLVO_WRAPS_MALLOC)
        noteAllocation();
    const auto a = static_cast<std::size_t> (alignment);
    const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return newImpl (size); }
void* operator new[] (std::size_t size) { return newImpl (size); }
void* operator new (std::size_t size, std::align_val_t a) { return newAlignedImpl (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return newAlignedImpl (size, a); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return newImpl (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return newImpl (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return newAlignedImpl (size, a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return newAlignedImpl (size, a); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

#endif

//==============================================================================
// The C allocation functions count and forward to glibc.
#if OLVO_WRAPS_MALLOC
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *result = p;
    return 0;
}

void free (void* p)
{
    __libc_free (p);
}
}
#endif
