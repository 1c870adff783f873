#include "link/RegistrySegment.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#if defined(__linux__)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ov::segment
{
void writeEmptyLayout (void* address) noexcept
{
    auto* bytes = static_cast<unsigned char*> (address);
    for (size_t k = 0; k < kSlotCount; ++k)
        new (bytes + kStatesOffset + k * sizeof (SlotState)) SlotState();

    const Header header { kMagic, kLayoutVersion, (uint32_t) kSlotCount, (uint32_t) kRingSize, (uint32_t) sizeof (SlotState),
                          (uint64_t) kSegmentBytes, (uint32_t) kMaxChannels, 0, (uint64_t) kReservedBytes };
    std::memcpy (bytes, &header, sizeof (header));
}

#if defined(__linux__)
namespace
{
using Reach = Registry::Reach;

bool validName (const std::string& name)
{
    return name.size() >= 2 && name.size() <= 201 && name[0] == '/' && name.find ('/', 1) == std::string::npos;
}

/** Closes a descriptor when the scope ends. Its flock is released first: a
    mapping keeps the open file, and with it the lock, alive after close. */
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
        {
            ::flock (fd, LOCK_UN);
            ::close (fd);
        }
    }
};

/** Only this user may read or write it, and it is a plain segment: no
    symbolic link (shm_open refuses those), no device, no directory. */
bool ownedByThisUserAlone (const struct stat& info)
{
    return S_ISREG (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0600;
}

/** Every process sets a segment up or checks it under an exclusive lock, so
    nobody reads a header that is still being written. A process that dies
    holding it releases it; one that hangs holding it makes the others give
    up after a while rather than wait forever. */
bool lockExclusively (int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

/** Every page of a backed range mapped now, on the message thread, and
    writable: depending on the kernel, a shared page populated for reading
    may still take a fault at its first write, which would come on a
    BEFORE's audio thread. Kernels before 5.14 lack MADV_POPULATE_WRITE;
    there a compare-and-swap of each page's first word with itself does the
    same without changing what anyone reads. Only ever on backed ranges: a
    page of the segment file without memory behind it would take memory, or
    a SIGBUS when there is none. */
void populate (void* address, size_t offset, size_t length)
{
    auto* start = static_cast<unsigned char*> (address) + offset;
#if defined(MADV_POPULATE_WRITE)
    if (::madvise (start, length, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    const auto pageSize = (size_t) ::sysconf (_SC_PAGESIZE);
    for (size_t at = 0; at < length; at += pageSize)
    {
        std::atomic_ref<uint32_t> word (*reinterpret_cast<uint32_t*> (start + at));
        uint32_t seen = word.load (std::memory_order_relaxed);
        word.compare_exchange_strong (seen, seen, std::memory_order_relaxed);
    }
}

/** The descriptor of each mapping this process holds, for backing its rings
    later. Its lock is released by then. */
std::mutex filesLock;
std::map<void*, int>& openFiles()
{
    static std::map<void*, int> files;
    return files;
}

/** The whole segment mapped shared, its backed part populated; the rings of
    every slot that other processes backed are adopted slot by slot later. */
void* mapWhole (int fd)
{
    void* address = ::mmap (nullptr, kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return nullptr;

    const int kept = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0)
    {
        ::munmap (address, kSegmentBytes);
        return nullptr;
    }

    populate (address, 0, kReservedBytes);
    const std::scoped_lock lock (filesLock);
    openFiles()[address] = kept;
    return address;
}

int fileOf (void* address)
{
    const std::scoped_lock lock (filesLock);
    const auto found = openFiles().find (address);
    return found != openFiles().end() ? found->second : -1;
}

/** Sets up an empty segment: size, reserved space, header and slot states.
    The magic goes in last, but nobody can look before the lock is released anyway. */
void* setUp (int fd)
{
    if (::ftruncate (fd, (off_t) kSegmentBytes) != 0 || ::posix_fallocate (fd, 0, (off_t) kReservedBytes) != 0)
        return nullptr;

    void* address = mapWhole (fd);
    if (address != nullptr)
        writeEmptyLayout (address);
    return address;
}

uint64_t startTimeOf (const char* statPath, char* state = nullptr)
{
    // Field 22 of /proc/<pid>/stat (and field 3, the state, when asked for),
    // counted after the command name, which is in parentheses and may itself
    // contain spaces and parentheses.
    std::FILE* file = std::fopen (statPath, "re");
    if (file == nullptr)
        return 0;

    char text[1024] = {};
    const size_t length = std::fread (text, 1, sizeof (text) - 1, file);
    std::fclose (file);
    text[length] = 0;

    const char* p = std::strrchr (text, ')');
    if (p == nullptr)
        return 0;
    if (state != nullptr && p[1] == ' ')
        *state = p[2];

    for (int field = 2; field < 22 && p != nullptr; ++field)
        p = std::strchr (p + 1, ' ');

    unsigned long long value = 0;
    return p != nullptr && std::sscanf (p + 1, "%llu", &value) == 1 ? (uint64_t) value : 0;
}
} // namespace

Opened open (const std::string& name)
{
    Opened result;
    if (! validName (name))
        return result;

    // Created with O_EXCL so that a segment made here is new and has exactly
    // our mode; otherwise opened as it is and checked before anything else.
    // glibc adds O_NOFOLLOW and O_CLOEXEC to every shm_open.
    Descriptor d;
    for (int attempt = 0; attempt < 3 && d.fd < 0; ++attempt)
    {
        d.fd = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (d.fd >= 0)
        {
            if (::fchmod (d.fd, 0600) != 0) // whatever the umask took away
                return result;
            break;
        }
        if (errno != EEXIST)
            return result;

        d.fd = ::shm_open (name.c_str(), O_RDWR, 0);
        if (d.fd < 0 && errno != ENOENT) // ENOENT: removed in between, create it again
            return result;
    }

    struct stat info {};
    if (d.fd < 0 || ::fstat (d.fd, &info) != 0 || ! ownedByThisUserAlone (info))
        return result;

    if (! lockExclusively (d.fd) || ::fstat (d.fd, &info) != 0)
        return result;

    if (info.st_size == 0)
    {
        // Ours to set up: new, or left empty by a process that died before it
        // could set it up (there is nothing in it to lose).
        result.address = setUp (d.fd);
        if (result.address == nullptr)
            ::ftruncate (d.fd, 0); // no half-made segment for the next process to trip over
        result.reach = result.address != nullptr ? Reach::allProcesses : Reach::noSharedMemory;
        return result;
    }

    // Someone else's: believed only when the header says exactly what this
    // build would have written. A segment of another program never matches
    // the magic and is never written to.
    Header header {};
    if ((size_t) info.st_size < sizeof (header) || ::pread (d.fd, &header, sizeof (header), 0) != (ssize_t) sizeof (header)
        || header.magic != kMagic)
        return result;

    if (header.layoutVersion != kLayoutVersion)
    {
        result.reach = Reach::otherLayoutVersion;
        return result;
    }

    if (header.slotCount != kSlotCount || header.ringSize != kRingSize || header.slotStateBytes != sizeof (SlotState)
        || header.segmentBytes != kSegmentBytes || header.maxChannels != (uint32_t) kMaxChannels || header.unused != 0
        || header.reservedBytes != kReservedBytes || (uint64_t) info.st_size != kSegmentBytes)
        return result;

    result.address = mapWhole (d.fd);
    result.reach = result.address != nullptr ? Reach::allProcesses : Reach::noSharedMemory;
    return result;
}

void close (void* address) noexcept
{
    if (address == nullptr)
        return;
    ::munmap (address, kSegmentBytes);

    const std::scoped_lock lock (filesLock);
    if (const auto found = openFiles().find (address); found != openFiles().end())
    {
        ::close (found->second);
        openFiles().erase (found);
    }
}

bool backRings (void* address, int slot, int from, int to) noexcept
{
    size_t offset = 0, length = 0;
    const int fd = fileOf (address);
    if (fd < 0 || ! ringRange (slot, from, to, offset, length)
        || ::posix_fallocate (fd, (off_t) offset, (off_t) length) != 0)
        return false;

    populate (address, offset, length);
    return true;
}

bool adoptRings (void* address, int slot, int from, int to) noexcept
{
    // A hole anywhere in the range: not (all) backed, whatever the slot's
    // counter says. Pages that the backing process populated hold data.
    size_t offset = 0, length = 0;
    const int fd = fileOf (address);
    if (fd < 0 || ! ringRange (slot, from, to, offset, length))
        return false;
    const off_t hole = ::lseek (fd, (off_t) offset, SEEK_HOLE);
    if (hole < 0 || (size_t) hole < offset + length)
        return false;

    populate (address, offset, length);
    return true;
}

std::string pathOf (const std::string& name)
{
    return "/dev/shm" + name;
}

Slot::Process currentProcess()
{
    Slot::Process process;
    process.pid = (int32_t) ::getpid();
    process.startTime = startTimeOf ("/proc/self/stat");

    struct stat info {};
    if (::stat ("/proc/self/ns/pid", &info) == 0)
        process.pidNamespace = (uint64_t) info.st_ino;
    return process;
}

bool processIsGone (const Slot::Process& owner)
{
    if (owner.pid <= 0)
        return false;

    // EPERM: the id now belongs to another user's process, so ours is gone.
    if (::kill (owner.pid, 0) != 0)
        return errno == ESRCH || errno == EPERM;

    // A process that has ended but that its parent (the host that ran it
    // sandboxed, say) has not reaped yet still answers to its id: whether it
    // is the owner or a later process with its id, the owner is gone.
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%d/stat", (int) owner.pid);
    char state = 0;
    const auto actual = startTimeOf (path, &state);
    if (state == 'Z' || state == 'X')
        return true;

    return owner.startTime != 0 && actual != 0 && actual != owner.startTime;
}

#elif ! defined(_WIN32) // Windows: RegistrySegment_windows.cpp
// Elsewhere pairs link inside one process only.
Opened open (const std::string&) { return {}; }
void close (void*) noexcept {}
bool backRings (void*, int, int, int) noexcept { return false; }
bool adoptRings (void*, int, int, int) noexcept { return false; }
std::string pathOf (const std::string& name) { return name; }
Slot::Process currentProcess() { return { 1, 0, 0 }; }
bool processIsGone (const Slot::Process&) { return false; }
#endif
} // namespace ov::segment
