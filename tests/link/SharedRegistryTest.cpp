// The registry in shared memory: who may open a segment, two mappings of one
// segment, and claims left by processes that are gone. How AFTER engines and
// BEFORE processes meet through a segment is tested in engine/CrossProcessTest.

#include <gtest/gtest.h>

#include "LinkTests.h"
#include "SharedSegments.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace sharedtest;
using Reach = ov::Registry::Reach;
constexpr uint32_t kThisLayout = ov::segment::kLayoutVersion;

namespace
{
//==============================================================================
// Segments with given properties, made the way any process of the user (or root) could.

int createSegment (const std::string& name, mode_t mode)
{
    const int fd = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd >= 0)
        ::fchmod (fd, mode);
    return fd;
}

void writeHeader (int fd, uint32_t version, uint64_t size)
{
    ASSERT_EQ (::ftruncate (fd, (off_t) size), 0);
    const ov::segment::Header header { ov::segment::kMagic, version, (uint32_t) ov::kSlotCount, (uint32_t) ov::kRingSize,
                                       (uint32_t) sizeof (ov::SlotState), (uint64_t) size, (uint32_t) ov::kMaxChannels, 0,
                                       (uint64_t) ov::segment::kReservedBytes };
    ASSERT_EQ (::pwrite (fd, &header, sizeof (header), 0), (ssize_t) sizeof (header));
}

void olvoSegment (const std::string& name, mode_t mode, uint32_t version, uint64_t size)
{
    const int fd = createSegment (name, mode);
    ASSERT_GE (fd, 0);
    writeHeader (fd, version, size);
    ::close (fd);
}

/** A fingerprint of a file's bytes (64-bit FNV-1a), read in small pieces. */
uint64_t contentOf (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::vector<char> buffer (1 << 16);
    uint64_t hash = 0xcbf29ce484222325ULL;
    while (file.read (buffer.data(), (std::streamsize) buffer.size()) || file.gcount() > 0)
    {
        for (std::streamsize i = 0; i < file.gcount(); ++i)
            hash = (hash ^ (unsigned char) buffer[(size_t) i]) * 0x100000001b3ULL;
        if (file.eof())
            break;
    }
    return hash;
}

struct OpenCase
{
    const char* name;
    std::function<void (const std::string& segment)> prepare; // leaves the segment as the case needs it
    Reach reach;
    bool needsRoot = false;
};

void PrintTo (const OpenCase& c, std::ostream* os) { *os << c.name; }

const OpenCase openCases[] = {
    { "NoSegmentYet", [] (const std::string&) {}, Reach::allProcesses },
    { "EmptyLeftByACreatorThatDied", [] (const std::string& s) { ::close (createSegment (s, 0600)); }, Reach::allProcesses },
    { "ReadableAndWritableByEveryone", [] (const std::string& s) { olvoSegment (s, 0666, kThisLayout, ov::segment::kSegmentBytes); }, Reach::noSharedMemory },
    { "WritableByTheGroup", [] (const std::string& s) { olvoSegment (s, 0620, kThisLayout, ov::segment::kSegmentBytes); }, Reach::noSharedMemory },
    { "OwnedByAnotherUser",
      [] (const std::string& s) {
          olvoSegment (s, 0600, kThisLayout, ov::segment::kSegmentBytes);
          const int fd = ::shm_open (s.c_str(), O_RDWR, 0);
          ASSERT_EQ (::fchown (fd, 65534, 65534), 0);
          ::close (fd);
      },
      Reach::noSharedMemory, true },
    { "AnotherProgramsSegment",
      [] (const std::string& s) {
          const int fd = createSegment (s, 0600);
          const std::string text (4096, 'Z');
          ASSERT_EQ (::pwrite (fd, text.data(), text.size(), 0), (ssize_t) text.size());
          ::close (fd);
      },
      Reach::noSharedMemory },
    { "OlderLayout", [] (const std::string& s) { olvoSegment (s, 0600, 0, ov::segment::kSegmentBytes); }, Reach::otherLayoutVersion },
    { "NewerLayoutOfAnotherSize", [] (const std::string& s) { olvoSegment (s, 0600, kThisLayout + 1, 1 << 20); }, Reach::otherLayoutVersion },
    // Stereo rings only, all of them backed: what every Olvo before multichannel pairs made.
    { "VersionOneLayout", [] (const std::string& s) { olvoSegment (s, 0600, 1, ov::segment::kReservedBytes); }, Reach::otherLayoutVersion },
    { "SameLayoutCutShort", [] (const std::string& s) { olvoSegment (s, 0600, kThisLayout, ov::segment::kSegmentBytes - 4096); }, Reach::noSharedMemory },
    { "SymbolicLinkToAnOlvoSegment",
      [] (const std::string& s) {
          olvoSegment (s + "-target", 0600, kThisLayout, ov::segment::kSegmentBytes);
          ASSERT_EQ (::symlink (ov::segment::pathOf (s + "-target").c_str(), ov::segment::pathOf (s).c_str()), 0);
      },
      Reach::noSharedMemory },
};

class SharedRegistryOpen : public ::testing::TestWithParam<OpenCase> {};
} // namespace

TEST_P (SharedRegistryOpen, UsesOnlyASegmentOfThisUserAloneWithItsOwnLayout)
{
    const auto& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can make a segment that another user owns";

    const ScopedSegmentName segment;
    const auto path = ov::segment::pathOf (segment.name);
    c.prepare (segment.name);
    const auto linkTarget = path + "-target";
    const auto watched = std::filesystem::is_symlink (path) ? linkTarget : path;
    const bool existed = std::filesystem::exists (watched);
    const auto before = existed ? contentOf (watched) : 0;

    const auto registry = ov::Registry::open (segment.scope());
    ASSERT_NE (registry, nullptr);
    EXPECT_EQ (registry->reach(), c.reach);

    if (c.reach == Reach::allProcesses)
    {
        struct stat info {};
        ASSERT_EQ (::stat (path.c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0600u);
        EXPECT_EQ (info.st_uid, ::geteuid());
        EXPECT_EQ ((uint64_t) info.st_size, ov::segment::kSegmentBytes);
    }
    else
    {
        // Refused: left exactly as it was, and the pairs meet in this process instead.
        EXPECT_EQ (contentOf (watched), before) << "a refused segment was written to";
        auto& slot = registry->slot (2);
        slot.claim (48000.0);
        EXPECT_EQ (slot.writers(), 1);
        EXPECT_TRUE (slot.allocated.load());
    }

    ov::Registry::removeSegment (segment.name + "-target");
}

INSTANTIATE_TEST_SUITE_P (Registry, SharedRegistryOpen, ::testing::ValuesIn (openCases), linktest::caseName);

TEST (SharedRegistry, AcquireFallsBackToThisProcessForANameNoSegmentCanHave)
{
    for (const auto* name : { "", "no-leading-slash", "/two/slashes" })
    {
        const auto registry = ov::Registry::open (ov::RegistryScope::segment (name));
        EXPECT_EQ (registry->reach(), Reach::noSharedMemory) << name;
    }
    EXPECT_EQ (ov::Registry::open (ov::RegistryScope::thisProcess())->reach(), Reach::thisProcess);
}

TEST (SharedRegistry, TwoMappingsShareClaimsStreamsAndRings)
{
    const ScopedSegmentName segment;
    const auto a = ov::Registry::open (segment.scope());
    const auto b = ov::Registry::open (segment.scope());
    ASSERT_EQ (a->reach(), Reach::allProcesses);
    ASSERT_EQ (b->reach(), Reach::allProcesses);

    a->slot (4).claim (44100.0);
    const std::vector<float> left { 0.5f, -0.25f, 1.0f }, right { -1.0f, 0.0f, 0.125f };
    a->slot (4).write (left.data(), right.data(), 3);

    const auto& seen = b->slot (4);
    EXPECT_EQ (seen.writers(), 1);
    EXPECT_EQ (seen.generation.load(), 1);
    EXPECT_EQ (seen.slotSampleRate.load(), 44100.0);
    std::vector<float> l (3), r (3);
    ASSERT_TRUE (seen.read (3, 3, l.data(), r.data()));
    EXPECT_EQ (l, left);
    EXPECT_EQ (r, right);

    a->slot (4).release();
    EXPECT_EQ (seen.writers(), 0);
}

TEST (SharedRegistry, ProcessIdentitiesTellTheLivingFromTheGone)
{
    const auto self = ov::segment::currentProcess();
    EXPECT_FALSE (ov::segment::processIsGone (self));

    // The id of this process with another start time: an earlier process that had it.
    auto reused = self;
    reused.startTime += 1;
    EXPECT_EQ (ov::segment::processIsGone (reused), self.startTime != 0);

    // A child that has ended, before its parent reaped it (a zombie, as a
    // sandboxed plug-in process is until its host waits for it) and after:
    // then no process has its id (for now).
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    const auto isZombie = [child]
    {
        std::ifstream stat ("/proc/" + std::to_string (child) + "/stat");
        const std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
        return text.find (") Z ") != std::string::npos;
    };
    for (int i = 0; i < 5000 && ! isZombie(); ++i)
        ::usleep (1000);
    const bool zombie = isZombie();
    EXPECT_TRUE (zombie && ov::segment::processIsGone ({ child, 0, self.pidNamespace })) << "ended, not yet reaped";
    ::waitpid (child, nullptr, 0);
    EXPECT_TRUE (ov::segment::processIsGone ({ child, 0, self.pidNamespace }));
}

// Process ids come back: a claim left by an earlier process that had this
// process's id is neither taken for this process's own nor kept once this
// process claims the slot.
TEST (SharedRegistry, AClaimOfAnEarlierProcessWithThisIdIsFreedAtTheNextClaim)
{
    const OwnSegment segment;
    ASSERT_TRUE (segment.isShared());

    const auto self = ov::segment::currentProcess();
    if (self.startTime == 0 || self.pidNamespace == 0)
        GTEST_SKIP() << "no /proc here to tell processes apart";

    auto& record = segment.state (6).claims[3];
    record.startTime.store (self.startTime - 1);
    record.pidNamespace.store (self.pidNamespace);
    record.owner.store (((uint64_t) (uint32_t) self.pid << 32) | (77u << 8) | 1u);

    auto& slot = segment.registry->slot (6);
    EXPECT_EQ (slot.writers(), 1);
    EXPECT_FALSE (slot.claimRecord (3).thisProcess);

    slot.claim (48000.0);
    EXPECT_EQ (slot.writers(), 1) << "the earlier process's claim is still counted";
    EXPECT_EQ (record.owner.load(), 0u);
}
