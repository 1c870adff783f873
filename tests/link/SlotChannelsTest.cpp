// Streams of more than two channels: every channel of a BEFORE through its
// slot and back, in this process and across a segment; the counts a slot
// refuses; and the memory a shared segment backs for them. A re-claim with
// another count racing a reader is in RegistryTest with the other races.

#include <gtest/gtest.h>

#include "LinkTests.h"
#include "SharedSegments.h"
#include "link/SlotClaim.h"

#include <array>
#include <initializer_list>
#include <utility>
#include <sys/stat.h>
#include <vector>

using Reach = ov::Registry::Reach;
using linktest::ChannelStream;

namespace
{
struct RoundTripCase
{
    const char* name;
    int channels;
    bool shared; // written through one mapping of a segment, read through others
};

void PrintTo (const RoundTripCase& c, std::ostream* os) { *os << c.name; }

const RoundTripCase roundTripCases[] = {
    { "StereoHere", 2, false },
    { "SurroundHere", 6, false },
    { "ImmersiveHere", 12, false },
    { "StereoAcrossASegment", 2, true },
    { "SurroundAcrossASegment", 6, true },
    { "ImmersiveAcrossASegment", 12, true },
};

class SlotChannelsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};
} // namespace

TEST_P (SlotChannelsRoundTrip, EveryChannelComesBackAsItsOwn)
{
    const auto& c = GetParam();
    const sharedtest::ScopedSegmentName segment;
    const auto scope = c.shared ? segment.scope() : ov::RegistryScope::thisProcess();
    const auto writer = ov::Registry::open (scope);
    // A process that mapped the segment before the BEFORE claimed, as an AFTER that was there first.
    const auto earlier = c.shared ? ov::Registry::open (scope) : writer;
    ASSERT_EQ (writer->reach(), c.shared ? Reach::allProcesses : Reach::thisProcess);

    auto& slot = writer->slot (5);
    ASSERT_TRUE (slot.claim (48000.0, c.channels));
    EXPECT_EQ (slot.channelCount(), c.channels);

    ChannelStream stream (c.channels);
    stream.write (slot, ov::kRingSize + 3000, 512); // wrapped round the ring
    const int64_t end = slot.writePosition.load();

    EXPECT_EQ (stream.readMismatches (slot, end, 4096), 0);
    EXPECT_EQ (stream.readMismatches (slot, end - ov::kRingSize + 4096, 4096), 0) << "the oldest surviving samples";

    if (c.shared)
    {
        const auto& seen = earlier->slot (5);
        EXPECT_EQ (seen.channelCount(), c.channels);
        // Rings backed since it mapped the segment are not its to touch until its upkeep readies them.
        if (c.channels > 2)
        {
            EXPECT_EQ (stream.readMismatches (seen, end, 4096), -1);
        }
        earlier->releaseClaimsOfDeadProcesses();
        EXPECT_EQ (stream.readMismatches (seen, end, 4096), 0);

        // A process that maps the segment now finds the rings ready at once.
        const auto later = ov::Registry::open (scope);
        EXPECT_EQ (stream.readMismatches (later->slot (5), end, 4096), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Registry, SlotChannelsRoundTrip, ::testing::ValuesIn (roundTripCases), linktest::caseName);

//==============================================================================
TEST (SlotChannels, ACountOtherThanTheStreamsIsNeitherWrittenNorRead)
{
    ov::Registry registry;
    auto& slot = registry.slot (1);
    EXPECT_EQ (slot.channelCount(), 2);

    ASSERT_TRUE (slot.claim (48000.0, 6));
    ChannelStream six (6);
    six.write (slot, 1000, 500);
    ASSERT_EQ (slot.writePosition.load(), 1000);

    for (int count : { 2, 5, 7, 12 })
    {
        ChannelStream other (count);
        other.write (slot, 100, 100);
        EXPECT_EQ (slot.writePosition.load(), 1000) << count << " channels written into a stream of 6";
        EXPECT_EQ (six.readMismatches (slot, 1000, 100, count), -1) << count << " channels read from a stream of 6";
    }
    EXPECT_EQ (six.readMismatches (slot, 1000, 1000), 0);

    // A stereo BEFORE after it: the stereo calls work again, the 6-channel ones no more.
    slot.claim (48000.0);
    EXPECT_EQ (slot.channelCount(), 2);
    linktest::writeSilence (slot, 64);
    EXPECT_EQ (slot.writePosition.load(), 64);
    six.write (slot, 64, 64);
    EXPECT_EQ (slot.writePosition.load(), 64);
}

TEST (SlotChannels, CountsOutsideTwoToTwelveAreClamped)
{
    ov::Registry registry;
    auto& slot = registry.slot (0);
    for (const auto& [asked, got] : std::initializer_list<std::pair<int, int>> { { 1, 2 }, { 13, 12 }, { -4, 2 }, { 1000, 12 }, { 7, 7 } })
    {
        ASSERT_TRUE (slot.claim (44100.0, asked));
        EXPECT_EQ (slot.channelCount(), got) << "asked for " << asked;
    }
}

namespace
{
/** Rings that memory can back or not, as the test says. */
class RefusingRings final : public ov::SegmentRings
{
public:
    float* ring (int channel) const noexcept override { return memory[(size_t) channel].data(); }
    bool back (int, int) noexcept override { return backs; }
    bool adopt (int, int) noexcept override { return false; }

    bool backs = false;
    mutable std::array<std::vector<float>, ov::kMaxChannels> memory = makeMemory();

private:
    static std::array<std::vector<float>, ov::kMaxChannels> makeMemory()
    {
        std::array<std::vector<float>, ov::kMaxChannels> rings;
        for (auto& ring : rings)
            ring.resize (ov::kRingSize);
        return rings;
    }
};
} // namespace

TEST (SlotChannels, AClaimWhoseRingsCannotBeHadLeavesTheSlotAsItWas)
{
    RefusingRings rings;
    ov::SlotState state;
    ov::Slot slot (state, { 100, 0, 0 }, rings);

    slot.claim (48000.0);
    linktest::writeSilence (slot, 300);

    EXPECT_FALSE (slot.claim (96000.0, 6));
    EXPECT_EQ (slot.writers(), 1);
    EXPECT_EQ (slot.generation.load(), 1);
    EXPECT_EQ (slot.channelCount(), 2);
    EXPECT_EQ (slot.slotSampleRate.load(), 48000.0);
    EXPECT_EQ (slot.writePosition.load(), 300);

    // Once memory can back them: a claim like any other.
    rings.backs = true;
    EXPECT_TRUE (slot.claim (96000.0, 6));
    EXPECT_EQ (slot.channelCount(), 6);
    EXPECT_EQ (state.backedChannels.load(), 6) << "what other processes adopt";
    EXPECT_EQ (slot.writers(), 2);
}

TEST (SlotChannels, TwoGivenRingsCarryStereoOnly)
{
    std::vector<float> rings (2 * (size_t) ov::kRingSize);
    ov::SlotState state;
    ov::Slot slot (state, { 100, 0, 0 }, rings.data(), rings.data() + ov::kRingSize);
    EXPECT_FALSE (slot.claim (48000.0, 6));
    EXPECT_EQ (slot.writers(), 0);
    EXPECT_TRUE (slot.claim (48000.0, 2));
}

TEST (SlotChannels, AnotherChannelCountRestartsTheHeldClaim)
{
    ov::Registry registry;
    ov::SlotClaim claim;
    auto& slot = registry.slot (2);

    claim.update (registry, true, 2, 48000.0, 6, true);
    EXPECT_EQ (slot.channelCount(), 6);
    claim.update (registry, true, 2, 48000.0, 6, false); // nothing changed
    EXPECT_EQ (slot.generation.load(), 1);

    claim.update (registry, true, 2, 48000.0, 1, false); // the bus became mono: sent as two channels
    EXPECT_EQ (slot.generation.load(), 2);
    EXPECT_EQ (slot.channelCount(), 2);
    EXPECT_EQ (slot.writers(), 1);
    EXPECT_EQ (claim.publishedSlotIndex(), 2);

    claim.update (registry, true, 2, 48000.0, 2, false); // mono → stereo: the same stream
    EXPECT_EQ (slot.generation.load(), 2);
}

//==============================================================================
namespace
{
int64_t backedBytes (const std::string& segmentName)
{
    struct stat info {};
    EXPECT_EQ (::stat (ov::segment::pathOf (segmentName).c_str(), &info), 0);
    return (int64_t) info.st_blocks * 512;
}
} // namespace

TEST (SlotChannels, ASegmentBacksStereoUpFrontAndMoreRingsOnlyForTheSlotThatClaimsThem)
{
    const sharedtest::OwnSegment segment;
    ASSERT_TRUE (segment.isShared());
    const auto ring = (int64_t) ov::segment::kRingBytes;

    // What every Olvo backed before streams had more than two channels: the
    // slot states and two rings for each of the eight slots.
    const auto stereoOnly = (int64_t) (ov::segment::kRingsOffset + 2 * ov::kSlotCount * ov::segment::kRingBytes);
    EXPECT_EQ (backedBytes (segment.name()), stereoOnly);

    auto& slot = segment.registry->slot (3);
    slot.claim (48000.0);
    EXPECT_EQ (backedBytes (segment.name()), stereoOnly) << "a stereo claim";

    ASSERT_TRUE (slot.claim (48000.0, 6));
    EXPECT_EQ (backedBytes (segment.name()), stereoOnly + 4 * ring) << "a 5.1 claim";

    ASSERT_TRUE (slot.claim (48000.0, 6));
    ASSERT_TRUE (slot.claim (48000.0, 2));
    EXPECT_EQ (backedBytes (segment.name()), stereoOnly + 4 * ring) << "claims within what the slot has";

    const auto other = ov::Registry::open (segment.scopedName.scope());
    ASSERT_TRUE (other->slot (3).claim (48000.0, 12));
    EXPECT_EQ (backedBytes (segment.name()), stereoOnly + 10 * ring) << "7.1.4 on the same slot, from another mapping";
}
