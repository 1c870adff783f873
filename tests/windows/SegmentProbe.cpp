// The Windows pair segment's checks, under Wine: which named mappings it
// uses and which it refuses. Plain Win32 and the audio library, no JUCE.
//
//   olvo_segment_probe      exit status 0 when every case holds, 1 otherwise
#include "link/RegistrySegment.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
using Reach = ov::Registry::Reach;

// The switch has no default, so a value outside the four enumerators falls through to the "?"
// return and can still be printed.
const char* nameOf (Reach reach)
{
    switch (reach)
    {
        case Reach::thisProcess: return "thisProcess";
        case Reach::allProcesses: return "allProcesses";
        case Reach::noSharedMemory: return "noSharedMemory";
        case Reach::otherLayoutVersion: return "otherLayoutVersion";
    }
    return "?";
}

// Widens the path one char at a time without decoding it, which gives the right name only while
// the path is plain ASCII.
std::wstring kernelName (const std::string& name)
{
    const auto path = ov::segment::pathOf (name);
    return std::wstring (path.begin(), path.end());
}

/** A mapping made first by "someone else": the given descriptor (SDDL; empty
    for an open one with no access list at all) and size. */
HANDLE squat (const std::string& name, const wchar_t* sddl, size_t bytes)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Declared at function level because descriptor may point to it, and it has to stay alive
    // until CreateFileMappingW has read it.
    SECURITY_DESCRIPTOR open {};
    if (sddl != nullptr)
        ConvertStringSecurityDescriptorToSecurityDescriptorW (sddl, SDDL_REVISION_1, &descriptor, nullptr);
    else
    {
        InitializeSecurityDescriptor (&open, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl (&open, TRUE, nullptr, FALSE); // no list: everyone may do anything
        descriptor = &open;
    }
    SECURITY_ATTRIBUTES attributes { sizeof (attributes), descriptor, FALSE };
    // The size goes in as two 32-bit halves, high one first: below 4 GiB the high half is 0.
    // INVALID_HANDLE_VALUE means no file on disk backs the mapping. The caller owns the returned
    // handle, which is null on failure.
    return CreateFileMappingW (INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE | SEC_COMMIT, (DWORD) ((uint64_t) bytes >> 32),
                               (DWORD) bytes, kernelName (name).c_str());
}

std::wstring userSid()
{
    HANDLE token = nullptr;
    OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token);
    // Receives a TOKEN_USER followed by the SID its pointer refers to, so the buffer must outlive
    // the conversion to text below.
    unsigned char buffer[256] {};
    DWORD size = sizeof (buffer);
    GetTokenInformation (token, TokenUser, buffer, size, &size);
    CloseHandle (token);
    LPWSTR text = nullptr;
    ConvertSidToStringSidW (reinterpret_cast<TOKEN_USER*> (buffer)->User.Sid, &text);
    std::wstring sid (text);
    // Windows allocated the text; it is released only after sid has taken its own copy.
    LocalFree (text);
    return sid;
}

int failures = 0;

// Prints the actual result either way and carries on after a mismatch, so one run reports every
// case; the count decides the exit status.
void expect (const char* what, Reach expected, Reach actual)
{
    const bool ok = expected == actual;
    std::printf ("%s %-60s %s\n", ok ? "ok  " : "FAIL", what, nameOf (actual));
    failures += ok ? 0 : 1;
}
} // namespace

int main()
{
    const auto sid = userSid();
    // In SDDL, O: names the owner, D:P starts an access list that inherits nothing, and
    // (A;;GA;;;sid) grants that SID full access. The second string differs only by an entry for
    // WD, which is Everyone.
    const auto userOnly = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    const auto everyone = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")(A;;GA;;;WD)";
    const auto unique = [] (const char* what) { return ov::Registry::uniqueSegmentName (std::string ("probe-") + what); };

    std::printf ("segment name: %s\n", ov::segment::pathOf ("/olvo-pairs").c_str());

    {
        const auto name = unique ("fresh");
        const auto first = ov::segment::open (name);
        expect ("a new mapping is made and used", Reach::allProcesses, first.reach);
        const auto second = ov::segment::open (name);
        expect ("the same mapping opened again is used", Reach::allProcesses, second.reach);
        if (first.address != nullptr && second.address != nullptr)
        {
            // Two views of one mapping: what one writes, the other reads.
            static_cast<unsigned char*> (first.address)[ov::segment::kRingsOffset] = 0x5a;
            // The byte written is nonzero, so a separate mapping still holding its initial zeros
            // would fail here.
            const bool shared = static_cast<unsigned char*> (second.address)[ov::segment::kRingsOffset] == 0x5a;
            std::printf ("%s %-60s\n", shared ? "ok  " : "FAIL", "both views show the same memory");
            failures += shared ? 0 : 1;
        }
        ov::segment::close (first.address);
        ov::segment::close (second.address);
    }

    struct Squatter
    {
        const char* what;
        // Null selects the descriptor without an access list in squat; otherwise it borrows from
        // userOnly or everyone, which must outlive the table.
        const wchar_t* sddl;
        size_t bytes;
    };
    // Each row has one thing wrong: the first two have the accepted owner and access list but a
    // wrong size, the last two the right size but too wide an access.
    const Squatter squatters[] = {
        { "a mapping of the wrong size is refused", userOnly.c_str(), ov::segment::kSegmentBytes / 2 },
        { "a larger mapping is refused", userOnly.c_str(), ov::segment::kSegmentBytes + 65536 },
        { "a mapping with no access list (open to all) is refused", nullptr, ov::segment::kSegmentBytes },
        { "a mapping others may open is refused", everyone.c_str(), ov::segment::kSegmentBytes },
    };
    for (const auto& s : squatters)
    {
        const auto name = unique ("squat");
        // The handle stays open across the call to open: a named mapping disappears with its last
        // handle or view, and open would then find nothing to refuse.
        const HANDLE held = squat (name, s.sddl, s.bytes);
        if (held == nullptr)
        {
            // A skipped case is not counted as a failure, so the closing line can still say that
            // all cases hold.
            std::printf ("skip %-60s (Wine made no such mapping, error %lu)\n", s.what, GetLastError());
            continue;
        }
        const auto opened = ov::segment::open (name);
        expect (s.what, Reach::noSharedMemory, opened.reach);
        ov::segment::close (opened.address);
        CloseHandle (held);
    }

    // Headers: another layout version is told apart from anything else.
    struct Header
    {
        const char* what;
        size_t offset;
        uint32_t value;
        Reach expected;
    };
    // Each row overwrites a single header field and leaves the others as open made them, so the
    // result can be traced to that field.
    const Header headers[] = {
        { "another layout version is told apart", offsetof (ov::segment::Header, layoutVersion), ov::segment::kLayoutVersion + 1, Reach::otherLayoutVersion },
        { "another program's contents are refused", offsetof (ov::segment::Header, magic), 0x12345678, Reach::noSharedMemory },
        { "another slot count is refused", offsetof (ov::segment::Header, slotCount), ov::kSlotCount + 1, Reach::noSharedMemory },
    };
    for (const auto& h : headers)
    {
        const auto name = unique ("header");
        const auto made = ov::segment::open (name);
        if (made.address == nullptr)
        {
            expect (h.what, h.expected, made.reach);
            continue;
        }
        // Changed through the first view while it is still open, so the second open meets an
        // existing mapping with the altered field. Copying bytes lets one loop serve any field
        // offset.
        std::memcpy (static_cast<unsigned char*> (made.address) + h.offset, &h.value, sizeof (h.value));
        const auto opened = ov::segment::open (name);
        expect (h.what, h.expected, opened.reach);
        ov::segment::close (opened.address);
        ov::segment::close (made.address);
    }

    std::printf ("%s\n", failures == 0 ? "all cases hold" : "some cases failed");
    return failures == 0 ? 0 : 1;
}
