/*
 * Swaps entries in a loaded binary's import address table for wrappers that count a call and then
 * forward it to the real function. countImportsOf saves each real address and patches the slot, so
 * it has to run after the binary is loaded and before the calls to be counted. A CountedScope
 * switches counting on for its own thread, and outside one the wrappers only forward. The totals
 * are shared by all threads and never reset, so importCounts reports everything counted since the
 * program started.
 */
#include "ImportCounter.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace olvo::test
{
namespace
{
// Per thread, so calls the plug-in makes on other threads meanwhile pass through the same wrappers
// uncounted.
thread_local bool counting = false;
std::atomic<long long> allocations { 0 }, waits { 0 };
// Indexed by the number each wrapper passes, which must be its position in redirects: 10 is
// EnterCriticalSection, the eleventh entry. Reordering one without the other puts counts under the
// wrong name.
std::atomic<long long> perFunction[18] {};

void allocation (int k) { if (counting) { ++allocations; ++perFunction[k]; } }
// Counts the call, not whether it blocked: an uncontended lock or a Sleep (0) adds one as well.
void wait (int k) { if (counting) { ++waits; ++perFunction[k]; } }

// The originals, filled in as the imports are redirected.
void* (*realMalloc) (size_t) = nullptr;
// Each pointer and wrapper must keep the real function's signature and calling convention, since
// the plug-in calls the wrapper as if it were the original.
void* (*realCalloc) (size_t, size_t) = nullptr;
void* (*realRealloc) (void*, size_t) = nullptr;
void (*realFree) (void*) = nullptr;
void* (*realAlignedMalloc) (size_t, size_t) = nullptr;
void (*realAlignedFree) (void*) = nullptr;
LPVOID (WINAPI* realHeapAlloc) (HANDLE, DWORD, SIZE_T) = nullptr;
LPVOID (WINAPI* realHeapReAlloc) (HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;
BOOL (WINAPI* realHeapFree) (HANDLE, DWORD, LPVOID) = nullptr;
LPVOID (WINAPI* realVirtualAlloc) (LPVOID, SIZE_T, DWORD, DWORD) = nullptr;
void (WINAPI* realEnterCriticalSection) (LPCRITICAL_SECTION) = nullptr;
void (WINAPI* realAcquireSRWLockExclusive) (PSRWLOCK) = nullptr;
void (WINAPI* realAcquireSRWLockShared) (PSRWLOCK) = nullptr;
DWORD (WINAPI* realWaitForSingleObject) (HANDLE, DWORD) = nullptr;
DWORD (WINAPI* realWaitForSingleObjectEx) (HANDLE, DWORD, BOOL) = nullptr;
DWORD (WINAPI* realWaitForMultipleObjects) (DWORD, const HANDLE*, BOOL, DWORD) = nullptr;
void (WINAPI* realSleep) (DWORD) = nullptr;
DWORD (WINAPI* realSleepEx) (DWORD, BOOL) = nullptr;

void* countedMalloc (size_t n) { allocation (0); return realMalloc (n); }
void* countedCalloc (size_t n, size_t size) { allocation (1); return realCalloc (n, size); }
void* countedRealloc (void* p, size_t n) { allocation (2); return realRealloc (p, n); }
// Freeing null does nothing, so it is forwarded but not counted.
void countedFree (void* p) { if (p != nullptr) allocation (3); realFree (p); }
void* countedAlignedMalloc (size_t n, size_t alignment) { allocation (4); return realAlignedMalloc (n, alignment); }
void countedAlignedFree (void* p) { if (p != nullptr) allocation (5); realAlignedFree (p); }
// Also catches a C runtime linked into the binary, whose malloc is no import but whose heap calls
// are.
LPVOID WINAPI countedHeapAlloc (HANDLE h, DWORD f, SIZE_T n) { allocation (6); return realHeapAlloc (h, f, n); }
LPVOID WINAPI countedHeapReAlloc (HANDLE h, DWORD f, LPVOID p, SIZE_T n) { allocation (7); return realHeapReAlloc (h, f, p, n); }
BOOL WINAPI countedHeapFree (HANDLE h, DWORD f, LPVOID p) { allocation (8); return realHeapFree (h, f, p); }
LPVOID WINAPI countedVirtualAlloc (LPVOID p, SIZE_T n, DWORD t, DWORD prot) { allocation (9); return realVirtualAlloc (p, n, t, prot); }
void WINAPI countedEnterCriticalSection (LPCRITICAL_SECTION c) { wait (10); realEnterCriticalSection (c); }
void WINAPI countedAcquireSRWLockExclusive (PSRWLOCK l) { wait (11); realAcquireSRWLockExclusive (l); }
void WINAPI countedAcquireSRWLockShared (PSRWLOCK l) { wait (12); realAcquireSRWLockShared (l); }
DWORD WINAPI countedWaitForSingleObject (HANDLE h, DWORD ms) { wait (13); return realWaitForSingleObject (h, ms); }
DWORD WINAPI countedWaitForSingleObjectEx (HANDLE h, DWORD ms, BOOL a) { wait (14); return realWaitForSingleObjectEx (h, ms, a); }
DWORD WINAPI countedWaitForMultipleObjects (DWORD n, const HANDLE* h, BOOL all, DWORD ms) { wait (15); return realWaitForMultipleObjects (n, h, all, ms); }
void WINAPI countedSleep (DWORD ms) { wait (16); realSleep (ms); }
DWORD WINAPI countedSleepEx (DWORD ms, BOOL a) { wait (17); return realSleepEx (ms, a); }

struct Redirect
{
    const char* name;
    void* replacement;
    void** original;
};

// The casts to void* and void** let one loop patch functions of different signatures.
#define OLVO_REDIRECT(name, counted, real) { name, reinterpret_cast<void*> (&counted), reinterpret_cast<void**> (&real) }
const Redirect redirects[] = {
    OLVO_REDIRECT ("malloc", countedMalloc, realMalloc),
    OLVO_REDIRECT ("calloc", countedCalloc, realCalloc),
    OLVO_REDIRECT ("realloc", countedRealloc, realRealloc),
    OLVO_REDIRECT ("free", countedFree, realFree),
    OLVO_REDIRECT ("_aligned_malloc", countedAlignedMalloc, realAlignedMalloc),
    OLVO_REDIRECT ("_aligned_free", countedAlignedFree, realAlignedFree),
    OLVO_REDIRECT ("HeapAlloc", countedHeapAlloc, realHeapAlloc),
    OLVO_REDIRECT ("HeapReAlloc", countedHeapReAlloc, realHeapReAlloc),
    OLVO_REDIRECT ("HeapFree", countedHeapFree, realHeapFree),
    OLVO_REDIRECT ("VirtualAlloc", countedVirtualAlloc, realVirtualAlloc),
    OLVO_REDIRECT ("EnterCriticalSection", countedEnterCriticalSection, realEnterCriticalSection),
    OLVO_REDIRECT ("AcquireSRWLockExclusive", countedAcquireSRWLockExclusive, realAcquireSRWLockExclusive),
    OLVO_REDIRECT ("AcquireSRWLockShared", countedAcquireSRWLockShared, realAcquireSRWLockShared),
    OLVO_REDIRECT ("WaitForSingleObject", countedWaitForSingleObject, realWaitForSingleObject),
    OLVO_REDIRECT ("WaitForSingleObjectEx", countedWaitForSingleObjectEx, realWaitForSingleObjectEx),
    OLVO_REDIRECT ("WaitForMultipleObjects", countedWaitForMultipleObjects, realWaitForMultipleObjects),
    OLVO_REDIRECT ("Sleep", countedSleep, realSleep),
    OLVO_REDIRECT ("SleepEx", countedSleepEx, realSleepEx),
};
#undef OLVO_REDIRECT
} // namespace

// True if at least one listed function is imported by name, including when an earlier call already
// redirected it.
bool countImportsOf (const juce::File& binary)
{
    // By its name: the loader may have the path in another form than ours.
    auto* base = reinterpret_cast<unsigned char*> (GetModuleHandleW (binary.getFileName().toWideCharPointer()));
    // Null means no module of that name is loaded in this process.
    if (base == nullptr)
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
    // The image is already mapped, so the offsets in its headers are simply added to base.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*> (base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return false;

    int redirected = 0;
    // An entry whose Name is zero ends the list of imported DLLs.
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*> (base + directory.VirtualAddress); module->Name != 0; ++module)
    {
        // The loader overwrites FirstThunk with addresses, while OriginalFirstThunk still leads to
        // the names. Both run in parallel, so they must advance together.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*> (base + module->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*> (base + module->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots)
        {
            // An import by ordinal holds a number here instead of an offset to a name, so reading
            // a name from it would go astray.
            if (IMAGE_SNAP_BY_ORDINAL (names->u1.Ordinal))
                continue;
            const auto* name = reinterpret_cast<const char*> (reinterpret_cast<IMAGE_IMPORT_BY_NAME*> (base + names->u1.AddressOfData)->Name);
            for (const auto& r : redirects)
            {
                if (std::strcmp (name, r.name) != 0)
                    continue;
                // Counted before the check below. Without that check the wrapper would be saved as
                // its own original and call itself without end.
                ++redirected;
                // A second instance of a binary still loaded finds its imports redirected already.
                if (slots->u1.Function == reinterpret_cast<ULONG_PTR> (r.replacement))
                    continue;
                DWORD previous = 0;
                // The table may be read-only, and writing to it would then crash.
                VirtualProtect (&slots->u1.Function, sizeof (slots->u1.Function), PAGE_READWRITE, &previous);
                *r.original = reinterpret_cast<void*> (slots->u1.Function);
                // Only after the original is saved: a call through the slot would otherwise jump
                // through a null pointer.
                slots->u1.Function = reinterpret_cast<ULONG_PTR> (r.replacement);
                // Puts the old protection back; the call needs somewhere to write the replaced
                // value, so previous serves twice.
                VirtualProtect (&slots->u1.Function, sizeof (slots->u1.Function), previous, &previous);
            }
        }
    }
    return redirected > 0;
}

CountedScope::CountedScope() { counting = true; }
// Clears the flag outright rather than restoring it, so scopes must not nest: an inner one's end
// would stop the outer one's counting.
CountedScope::~CountedScope() { counting = false; }

// Compares only the sizes; the order has to be kept by hand.
static_assert (std::size (redirects) == std::size (perFunction));

ImportCounts importCounts()
{
    // The calls text follows table order and leaves out zero counts, as in "malloc 3, Sleep 1".
    // PairHost.cpp compares it whole: 1312 blocks, two plug-ins and three runs expect exactly
    // "EnterCriticalSection 7872".
    ImportCounts counts { allocations.load(), waits.load(), {} };
    for (size_t k = 0; k < std::size (redirects); ++k)
        if (perFunction[k] > 0)
            counts.calls += juce::String (counts.calls.isEmpty() ? "" : ", ") + redirects[k].name + " " + juce::String (perFunction[k].load());
    return counts;
}
} // namespace olvo::test
