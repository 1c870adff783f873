#include "link/RegistrySegment.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

// The pair segment on Windows: a named file mapping backed by the paging file
// in the logon session's Local\ namespace, named for the user's SID, made
// with a security descriptor that gives the user alone any access. A mapping
// of that name that someone else owns, that others may open, or that has
// another size or header is never written to.
namespace ov::segment
{
namespace
{
using Reach = Registry::Reach;

struct Handle
{
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle (HANDLE handle) : h (handle) {}
    Handle (const Handle&) = delete;
    Handle& operator= (const Handle&) = delete;
    ~Handle()
    {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle (h);
    }
};

/** The SID this process runs as (its token's user), in binary and as text. */
struct User
{
    std::vector<unsigned char> sid;
    std::wstring text;

    PSID get() noexcept { return sid.data(); }

    static bool current (User& user)
    {
        Handle token;
        if (! OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token.h))
            return false;
        DWORD size = 0;
        GetTokenInformation (token.h, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer (size);
        if (size == 0 || ! GetTokenInformation (token.h, TokenUser, buffer.data(), size, &size))
            return false;
        const auto* tokenUser = reinterpret_cast<const TOKEN_USER*> (buffer.data());
        user.sid.assign ((const unsigned char*) tokenUser->User.Sid,
                         (const unsigned char*) tokenUser->User.Sid + GetLengthSid (tokenUser->User.Sid));
        LPWSTR text = nullptr;
        if (! ConvertSidToStringSidW (user.get(), &text))
            return false;
        user.text = text;
        LocalFree (text);
        return true;
    }
};

/** Owner the user, and a protected list that allows the user everything and
    nobody else anything (not inherited from the namespace's defaults). */
struct UserOnlyDescriptor
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes {};

    explicit UserOnlyDescriptor (const User& user)
    {
        const auto sddl = L"O:" + user.text + L"D:P(A;;GA;;;" + user.text + L")";
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW (sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            attributes = { sizeof (attributes), descriptor, FALSE };
    }
    ~UserOnlyDescriptor()
    {
        if (descriptor != nullptr)
            LocalFree (descriptor);
    }
    SECURITY_ATTRIBUTES* get() noexcept { return descriptor != nullptr ? &attributes : nullptr; }
};

/** Owned by this user, and every entry of its access list is one that allows
    this user: no list at all (anyone may open it), a deny entry or an entry
    for anyone else refuses it. */
bool ownedByThisUserAlone (HANDLE object, User& user)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo (object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                         &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;

    bool alone = owner != nullptr && EqualSid (owner, user.get()) && dacl != nullptr;
    for (DWORD k = 0; alone && k < dacl->AceCount; ++k)
    {
        void* entry = nullptr;
        alone = GetAce (dacl, k, &entry) && static_cast<ACE_HEADER*> (entry)->AceType == ACCESS_ALLOWED_ACE_TYPE
             && EqualSid (&static_cast<ACCESS_ALLOWED_ACE*> (entry)->SidStart, user.get());
    }
    LocalFree (descriptor);
    return alone;
}

bool validName (const std::string& name)
{
    return name.size() >= 2 && name.size() <= 120 && name[0] == '/' && name.find_first_of ("/\\", 1) == std::string::npos;
}

std::wstring kernelName (const std::string& name, const User& user, const wchar_t* suffix = L"")
{
    return L"Local\\" + std::wstring (name.begin() + 1, name.end()) + L"-" + user.text + suffix;
}

/** Every page of a committed range touched for writing now, on the message
    thread: a first write to a page of the paging file would otherwise fault
    on a BEFORE's audio thread. A compare-and-swap of each page's first word
    with itself changes nothing anyone reads. */
void touchPages (void* address, size_t offset, size_t length)
{
    SYSTEM_INFO system {};
    GetSystemInfo (&system);
    auto* start = static_cast<unsigned char*> (address) + offset;
    for (size_t at = 0; at < length; at += system.dwPageSize)
    {
        std::atomic_ref<uint32_t> word (*reinterpret_cast<uint32_t*> (start + at));
        uint32_t seen = word.load (std::memory_order_relaxed);
        word.compare_exchange_strong (seen, seen, std::memory_order_relaxed);
    }
}

/** Commits a range of this view of the SEC_RESERVE mapping, charging it to
    the paging file (a full one refuses here rather than faulting audio
    later), and touches it. Committed pages of a mapping are committed for
    every view of it; committing them again charges nothing, and makes them
    usable in a view that has not seen them committed yet (Wine's). */
bool commit (void* address, size_t offset, size_t length)
{
    if (VirtualAlloc (static_cast<unsigned char*> (address) + offset, length, MEM_COMMIT, PAGE_READWRITE) == nullptr)
        return false;
    touchPages (address, offset, length);
    return true;
}

/** Whether every page of a range of this view is committed, by any process. */
bool isCommitted (const void* address, size_t offset, size_t length)
{
    const auto* at = static_cast<const unsigned char*> (address) + offset;
    const auto* const end = at + length;
    MEMORY_BASIC_INFORMATION region {};
    while (at < end)
    {
        if (VirtualQuery (at, &region, sizeof (region)) == 0 || region.State != MEM_COMMIT || region.RegionSize == 0)
            return false;
        at = static_cast<const unsigned char*> (region.BaseAddress) + region.RegionSize;
    }
    return true;
}

/** The size of the view at `address`: its regions (runs of pages alike)
    until the next allocation. */
size_t viewBytes (const void* address)
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region {};
    while (VirtualQuery (static_cast<const unsigned char*> (address) + total, &region, sizeof (region)) != 0
           && region.AllocationBase == address && region.RegionSize > 0)
        total += region.RegionSize;
    return total;
}

uint64_t creationTimeOf (HANDLE process)
{
    FILETIME created {}, exited {}, kernel {}, user {};
    if (! GetProcessTimes (process, &created, &exited, &kernel, &user))
        return 0;
    return ((uint64_t) created.dwHighDateTime << 32) | created.dwLowDateTime;
}

/** The mapping handle of each view this process holds. Windows forgets an
    object's name once no handle to it is open, views notwithstanding: the
    next process would make a new mapping of the same name. */
std::mutex handlesLock;
std::map<void*, HANDLE>& openHandles()
{
    static std::map<void*, HANDLE> handles;
    return handles;
}

void keepOpen (void* address, Handle& mapping)
{
    const std::scoped_lock lock (handlesLock);
    openHandles()[address] = mapping.h;
    mapping.h = nullptr;
}

/** Releases the set-up lock when the scope ends. */
struct Locked
{
    HANDLE mutex;
    ~Locked() { ReleaseMutex (mutex); }
};
} // namespace

Opened open (const std::string& name)
{
    Opened result;
    User user;
    if (! validName (name) || ! User::current (user))
        return result;
    UserOnlyDescriptor security (user);
    if (security.get() == nullptr)
        return result;

    // Every process sets the mapping up or checks it holding this lock, so
    // nobody reads a header still being written. A process that dies holding
    // it abandons it (the next one checks the header as usual); one that
    // hangs holding it makes the others give up after 2 s.
    Handle mutex (CreateMutexW (security.get(), FALSE, kernelName (name, user, L"-lock").c_str()));
    if (mutex.h == nullptr || ! ownedByThisUserAlone (mutex.h, user))
        return result;
    const auto waited = WaitForSingleObject (mutex.h, 2000);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return result;
    const Locked locked { mutex.h };

    // SEC_RESERVE: address space for every ring, of which the header, the
    // slot states and the rings of channels 0 and 1 are committed below and
    // a slot's further rings only when a multichannel BEFORE claims it.
    const auto size = (uint64_t) kSegmentBytes;
    Handle mapping (CreateFileMappingW (INVALID_HANDLE_VALUE, security.get(), PAGE_READWRITE | SEC_RESERVE, (DWORD) (size >> 32),
                                        (DWORD) size, kernelName (name, user).c_str()));
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (mapping.h == nullptr || (existed && ! ownedByThisUserAlone (mapping.h, user)))
        return result;

    // Mapped whole, whatever size it has, to see that size before believing it.
    void* address = MapViewOfFile (mapping.h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (address == nullptr)
        return result;

    // A header is there to read only where its page is committed: an older
    // layout (committed whole, of another size) is told apart before its size
    // refuses it.
    Header header {};
    const bool headerCommitted = existed && isCommitted (address, 0, sizeof (header));
    if (headerCommitted)
        std::memcpy (&header, address, sizeof (header));
    const bool sameLayout = header.magic == kMagic && header.layoutVersion == kLayoutVersion;
    if (header.magic == kMagic && ! sameLayout)
        result.reach = Reach::otherLayoutVersion;
    static const Header zeros {};
    const bool unset = ! headerCommitted || std::memcmp (&header, &zeros, sizeof (header)) == 0;
    const bool believed = sameLayout && header.slotCount == kSlotCount && header.ringSize == kRingSize
                          && header.slotStateBytes == sizeof (SlotState) && header.segmentBytes == kSegmentBytes
                          && header.maxChannels == (uint32_t) kMaxChannels && header.unused == 0
                          && header.reservedBytes == kReservedBytes;

    // New, or left empty by a process that died before setting it up, or
    // this layout: used. Anything else is never written to.
    if (viewBytes (address) == kSegmentBytes && (unset || believed) && commit (address, 0, kReservedBytes))
    {
        if (unset)
            writeEmptyLayout (address);
        keepOpen (address, mapping);
        result.address = address;
        result.reach = Reach::allProcesses;
        return result;
    }
    UnmapViewOfFile (address);
    return result;
}

void close (void* address) noexcept
{
    // The mapping goes with the last handle and view of the last process.
    if (address == nullptr)
        return;
    UnmapViewOfFile (address);
    const std::scoped_lock lock (handlesLock);
    if (const auto found = openHandles().find (address); found != openHandles().end())
    {
        CloseHandle (found->second);
        openHandles().erase (found);
    }
}

bool backRings (void* address, int slot, int from, int to) noexcept
{
    size_t offset = 0, length = 0;
    return address != nullptr && ringRange (slot, from, to, offset, length) && commit (address, offset, length);
}

bool adoptRings (void* address, int slot, int from, int to) noexcept
{
    size_t offset = 0, length = 0;
    return address != nullptr && ringRange (slot, from, to, offset, length) && isCommitted (address, offset, length)
           && commit (address, offset, length);
}

std::string pathOf (const std::string& name)
{
    User user;
    if (! validName (name) || ! User::current (user))
        return name;
    const auto wide = kernelName (name, user);
    return std::string (wide.begin(), wide.end()); // names and SIDs are ASCII
}

Slot::Process currentProcess()
{
    Slot::Process process;
    process.pid = (int32_t) GetCurrentProcessId();
    process.startTime = creationTimeOf (GetCurrentProcess());
    process.pidNamespace = 1; // one space of process ids per machine
    return process;
}

bool processIsGone (const Slot::Process& owner)
{
    if (owner.pid <= 0)
        return false;

    Handle process (OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) owner.pid));
    // No process has that id, or it now belongs to another user's process.
    if (process.h == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER || GetLastError() == ERROR_ACCESS_DENIED;

    DWORD code = 0;
    if (GetExitCodeProcess (process.h, &code) && code != STILL_ACTIVE)
        return true;
    if (owner.startTime == 0)
        return false;
    const auto actual = creationTimeOf (process.h);
    return actual != 0 && actual != owner.startTime;
}
} // namespace ov::segment
