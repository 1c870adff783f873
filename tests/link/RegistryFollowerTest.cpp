// The slot follower: the link status an AFTER reads from its pair's slot,
// where its blocks map into the BEFORE stream, when the BEFORE counts as
// stalled, and when a new stream or another pair asks for a reset.

#include <gtest/gtest.h>

#include "LinkTests.h"
#include "link/Registry.h"
#include "link/SlotFollower.h"

using linktest::writeSilence;

namespace
{
// Googletest builds a new fixture for each test, so a follower starts with no earlier link. Within
// one test it carries its state from call to call, which makes the order of the follow calls part
// of what is tested.
class RegistryFollower : public ::testing::Test
{
protected:
    ov::Registry registry;
    ov::SlotFollower follower;
};

// The channel counts come last and default to stereo, so a row names them only when the layout
// matters.
struct StatusCase
{
    const char* name;
    // How many times the slot is claimed with no release between: 0 leaves it without a BEFORE, 2
    // makes a duplicate.
    int claims;
    double beforeRate;
    double afterRate;
    int expected;
    int beforeChannels = 2;
    int afterChannels = 2;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase. Without it a failure would print the bytes of the struct.
void PrintTo (const StatusCase& c, std::ostream* os) { *os << c.name; }

// Rows that meet two conditions at once fix the precedence: duplicate over rate mismatch, rate
// mismatch over layout mismatch. A new status needs such rows as well. The rates have no
// tolerance: a difference of 0.000001 Hz is already a mismatch. Channel counts need not be equal
// in one case here, a mono AFTER on a stereo stream.
const StatusCase statusCases[] = {
    { "NoBefore", 0, 0.0, 48000.0, ov::kLinkNoBefore },
    { "OneBeforeSameRate", 1, 48000.0, 48000.0, ov::kLinked },
    { "Duplicate", 2, 48000.0, 48000.0, ov::kLinkDuplicate },
    { "RateMismatch", 1, 44100.0, 48000.0, ov::kLinkRateMismatch },
    { "DuplicateOutranksRateMismatch", 2, 44100.0, 48000.0, ov::kLinkDuplicate },
    { "RatesCompareExactly", 1, 48000.0, 48000.000001, ov::kLinkRateMismatch },
    { "SurroundBeforeStereoAfter", 1, 48000.0, 48000.0, ov::kLinkLayoutMismatch, 6, 2 },
    { "StereoBeforeImmersiveAfter", 1, 48000.0, 48000.0, ov::kLinkLayoutMismatch, 2, 12 },
    { "MonoAfterLinksToAStereoStream", 1, 48000.0, 48000.0, ov::kLinked, 2, 1 },
    { "SameSurroundLayout", 1, 48000.0, 48000.0, ov::kLinked, 6, 6 },
    { "RateMismatchOutranksLayout", 1, 44100.0, 48000.0, ov::kLinkRateMismatch, 6, 2 },
    { "DuplicateOutranksLayout", 2, 48000.0, 48000.0, ov::kLinkDuplicate, 6, 2 },
};

class RegistryLinkStatus : public RegistryFollower, public ::testing::WithParamInterface<StatusCase> {};
} // namespace

TEST_P (RegistryLinkStatus, FollowsTheSlotCounters)
{
    const auto& c = GetParam();
    auto& slot = registry.slot (6);

    for (int i = 0; i < c.claims; ++i)
        slot.claim (c.beforeRate, c.beforeChannels);
    // Written even when nothing has claimed the slot, so the NoBefore row shows that written audio
    // alone does not make a link.
    writeSilence (slot, 512, c.beforeChannels);

    const auto result = follower.follow (registry, 6, 512, c.afterRate, c.afterChannels);
    EXPECT_EQ (result.linkStatus, c.expected);
    // Every row has just had a block written, yet only a linked result may be fresh.
    EXPECT_EQ (result.fresh, c.expected == ov::kLinked);
    EXPECT_FALSE (result.late);
}

// The name member becomes part of the test's name, so within a table it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (Registry, RegistryLinkStatus, ::testing::ValuesIn (statusCases), linktest::caseName);

TEST_F (RegistryFollower, BeforeRemovedMeansNoBefore)
{
    auto& slot = registry.slot (0);
    slot.claim (48000.0);
    writeSilence (slot, 512);
    EXPECT_EQ (follower.follow (registry, 0, 512, 48000.0).linkStatus, ov::kLinked);

    // The claim is gone but the stream still gets another block. The status has to follow the
    // claim, not the movement of the stream.
    slot.release();
    writeSilence (slot, 512); // a last block written before the audio thread noticed
    const auto result = follower.follow (registry, 0, 512, 48000.0);
    EXPECT_EQ (result.linkStatus, ov::kLinkNoBefore);
    EXPECT_FALSE (result.fresh);
}

TEST_F (RegistryFollower, PositionMapsToTheEndOfTheMatchingBeforeBlock)
{
    auto& slot = registry.slot (0);
    slot.claim (48000.0);

    ov::SlotFollower::Result result;
    for (int cycle = 1; cycle <= 20; ++cycle)
    {
        writeSilence (slot, 512); // the host runs BEFORE first in each cycle
        result = follower.follow (registry, 0, 512, 48000.0);
        // An assertion that ends the test, since once one cycle has drifted the later ones would
        // only repeat the failure. Cycle 3, for example, must read up to 1536.
        ASSERT_EQ (result.readPosition, 512 * cycle);
        ASSERT_TRUE (result.fresh);
    }

    EXPECT_EQ (result.readPosition, 10240);
    EXPECT_EQ (result.writePosition, 10240);
    EXPECT_EQ (result.linkStatus, ov::kLinked);
}

namespace
{
struct StallCase
{
    const char* name;
    double rate;
    int64_t threshold; // truncate (0.5 × rate)
};

void PrintTo (const StallCase& c, std::ostream* os) { *os << c.name; }

// The last row has an odd rate: half of 11025 is 5512.5, which tells truncation from rounding up
// to 5513.
const StallCase stallCases[] = {
    { "At48k", 48000.0, 24000 },
    { "At44k1", 44100.0, 22050 },
    { "HalfSecondTruncatedAt11025", 11025.0, 5512 },
};

class RegistryStall : public RegistryFollower, public ::testing::WithParamInterface<StallCase> {};
} // namespace

TEST_P (RegistryStall, StalledExactlyAfterHalfASecondOfAfterAudio)
{
    const auto& c = GetParam();
    auto& slot = registry.slot (0);
    slot.claim (c.rate);
    writeSilence (slot, 100);
    // This call sees a new block, so its own 100 samples do not count towards the stall. The count
    // of AFTER audio starts with the next call.
    ASSERT_EQ (follower.follow (registry, 0, 100, c.rate).linkStatus, ov::kLinked);

    // BEFORE stops; AFTER runs on its own clock.
    const auto justBefore = follower.follow (registry, 0, static_cast<int> (c.threshold - 1), c.rate);
    // One sample short of the threshold the link holds, though nothing is fresh. The read position
    // moves on by the AFTER's block length: at 48 kHz, 100 + 23999 = 24099.
    EXPECT_EQ (justBefore.linkStatus, ov::kLinked);
    EXPECT_FALSE (justBefore.fresh);
    EXPECT_EQ (justBefore.readPosition, 100 + c.threshold - 1);

    // A single sample more reaches the threshold exactly, so the limit is inclusive. The read
    // position still advances while stalled, to 24100 at 48 kHz.
    const auto stalled = follower.follow (registry, 0, 1, c.rate);
    EXPECT_EQ (stalled.linkStatus, ov::kLinkStalled);
    EXPECT_EQ (stalled.readPosition, 100 + c.threshold);

    // BEFORE resumes: linked again at once, and the clock snaps back to the stream.
    writeSilence (slot, 64);
    const auto resumed = follower.follow (registry, 0, 64, c.rate);
    EXPECT_EQ (resumed.linkStatus, ov::kLinked);
    EXPECT_TRUE (resumed.fresh);
    // 100 + 64, the end of what the BEFORE has written, and not the AFTER's own clock, which had
    // run more than half a threshold ahead.
    EXPECT_EQ (resumed.readPosition, 164);
}

INSTANTIATE_TEST_SUITE_P (Registry, RegistryStall, ::testing::ValuesIn (stallCases), linktest::caseName);

TEST_F (RegistryFollower, RestartRequestsAResetOnlyAfterAnEarlierLink)
{
    auto& slot = registry.slot (2);
    slot.claim (48000.0);
    writeSilence (slot, 512);

    const auto first = follower.follow (registry, 2, 512, 48000.0);
    // A first link is a change, but there are no readings from an earlier stream to reset.
    EXPECT_TRUE (first.linkChanged);
    EXPECT_FALSE (first.resetRequested);

    writeSilence (slot, 512);
    const auto steady = follower.follow (registry, 2, 512, 48000.0);
    EXPECT_FALSE (steady.linkChanged);
    EXPECT_FALSE (steady.resetRequested);

    // BEFORE re-prepared: same pair, restarted stream.
    slot.release();
    // A new claim starts the stream at 0 again. The 256 samples written next therefore end at 256,
    // not at 1280 after the 1024 of the old stream.
    slot.claim (48000.0);
    writeSilence (slot, 256);
    const auto restarted = follower.follow (registry, 2, 512, 48000.0);
    EXPECT_TRUE (restarted.linkChanged);
    EXPECT_TRUE (restarted.resetRequested);
    EXPECT_EQ (restarted.readPosition, 256);
    EXPECT_EQ (restarted.linkStatus, ov::kLinked);

    // A changed link with no new BEFORE block still starts from the stream position.
    slot.release();
    slot.claim (48000.0);
    // Nothing has been written since the claim, so the 512 samples asked for must not move the
    // read position past 0.
    const auto idleRestart = follower.follow (registry, 2, 512, 48000.0);
    EXPECT_TRUE (idleRestart.resetRequested);
    EXPECT_EQ (idleRestart.readPosition, 0);
    EXPECT_TRUE (idleRestart.fresh); // lastWritePosition was forgotten, so 0 counts as a move

    // The engine is prepared again: the next link is a first link.
    follower.reset();
    writeSilence (slot, 512);
    // The slot was not claimed again here. The link counts as changed only because the follower
    // has forgotten it, and for the same reason no reset is requested.
    const auto afterPrepare = follower.follow (registry, 2, 512, 48000.0);
    EXPECT_TRUE (afterPrepare.linkChanged);
    EXPECT_FALSE (afterPrepare.resetRequested);
    EXPECT_EQ (afterPrepare.readPosition, 512);
}

TEST_F (RegistryFollower, ALayoutMismatchEndsAsALinkChange)
{
    auto& slot = registry.slot (3);
    slot.claim (48000.0, 6);
    writeSilence (slot, 512, 6);
    ASSERT_EQ (follower.follow (registry, 3, 512, 48000.0, 6).linkStatus, ov::kLinked);

    // The BEFORE's bus becomes stereo while the AFTER stays 5.1: no link, however long it writes.
    slot.release();
    slot.claim (48000.0, 2);
    // Repeated, because the mismatch must hold on later calls too and not only on the one that
    // notices the new claim.
    for (int block = 0; block < 3; ++block)
    {
        writeSilence (slot, 512);
        const auto mismatched = follower.follow (registry, 3, 512, 48000.0, 6);
        EXPECT_EQ (mismatched.linkStatus, ov::kLinkLayoutMismatch);
        EXPECT_FALSE (mismatched.fresh);
    }

    // Back to 5.1: a new stream, and readings restart.
    slot.release();
    slot.claim (48000.0, 6);
    writeSilence (slot, 256, 6);
    const auto relinked = follower.follow (registry, 3, 512, 48000.0, 6);
    EXPECT_EQ (relinked.linkStatus, ov::kLinked);
    EXPECT_TRUE (relinked.linkChanged);
    // The link from before the mismatch still counts as an earlier one, so the mismatched calls
    // between do not turn this into a first link.
    EXPECT_TRUE (relinked.resetRequested);
    EXPECT_TRUE (relinked.fresh);
    EXPECT_EQ (relinked.readPosition, 256);
}

TEST_F (RegistryFollower, PairChangeRequestsAReset)
{
    // Each slot is claimed once and never released, so the change below can come only from the
    // pair index passed to follow.
    registry.slot (0).claim (48000.0);
    registry.slot (1).claim (48000.0);
    writeSilence (registry.slot (0), 512);
    writeSilence (registry.slot (1), 1024);

    EXPECT_FALSE (follower.follow (registry, 0, 512, 48000.0).resetRequested);

    const auto moved = follower.follow (registry, 1, 512, 48000.0);
    EXPECT_TRUE (moved.linkChanged);
    EXPECT_TRUE (moved.resetRequested);
    // The end of slot 1's stream; slot 0's would be 512.
    EXPECT_EQ (moved.readPosition, 1024);
}
