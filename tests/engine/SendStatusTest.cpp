#include "engine/SendStatus.h"

#include "link/Registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ov::SendStatus;

namespace
{
/** Steps a status through ticks: "+" the stream moved, "." it did not;
    a digit before a step sets the writers for it and the following steps. */
std::string statesFor (const char* steps)
{
    SendStatus status;
    int64_t position = 0;
    int writers = 1;
    std::string states;

    for (auto* c = steps; *c != 0; ++c)
    {
        if (*c >= '0' && *c <= '9')
        {
            writers = *c - '0';
            continue;
        }
        if (*c == '+')
            position += 512;

        status.tick (position, writers);
        states += std::to_string ((int) status.state());
    }
    return states;
}
} // namespace

TEST (SendStatus, StallsAfterFifteenStillTicksAndFlagsADuplicatePairAtOnce)
{
    EXPECT_EQ (SendStatus().state(), SendStatus::noSignal);

    struct Case
    {
        const char* name;
        const char* steps;
        const char* states;
    };

    const Case cases[] {
        // The first tick always counts as progress (the last position starts at −1).
        { "first tick without audio", ".", "0" },
        { "silence: the first tick and 14 still ones send", "...............", "000000000000000" },
        { "the 15th still tick is NO SIGNAL", "................", "0000000000000001" },
        { "one step of progress clears the stall at once", "................+.", "000000000000000100" },
        { "steady stream", "++++", "0000" },
        { "second BEFORE on the pair", "+2+", "02" },
        { "duplicate wins over a stall", "...............2.1.", "00000000000000021" },
        { "back to one writer", "+2++1+", "0220" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (statesFor (c.steps), c.states);
    }
}

TEST (SendStatus, ReadsTheSlotsWritePositionAndWriters)
{
    ov::Registry registry;
    auto& slot = registry.slot (6);
    SendStatus status;

    slot.claim (48000.0);
    slot.writePosition.store (1024);
    status.tick (slot, 6);
    EXPECT_EQ (status.state(), SendStatus::sending);

    for (int i = 0; i < SendStatus::kStallTicks; ++i)
        status.tick (slot, 6);
    EXPECT_EQ (status.state(), SendStatus::noSignal);

    slot.claim (48000.0); // a second BEFORE of this process
    status.tick (slot, 6);
    EXPECT_EQ (status.state(), SendStatus::duplicatePair);

    // A silent instance left open for a very long time keeps showing NO SIGNAL.
    slot.release();
    for (int i = 0; i < 100000; ++i)
        status.tick (slot, 6);
    EXPECT_EQ (status.state(), SendStatus::noSignal);
}

TEST (SendStatus, AnotherProcessCountsAsADuplicateOnlyWhileItsBeforeWrites)
{
    // Two processes' views of one shared slot.
    ov::SlotState state;
    std::vector<float> rings (2 * ov::kRingSize);
    ov::Slot here (state, { 100, 0, 0 }, rings.data(), rings.data() + ov::kRingSize);
    ov::Slot there (state, { 200, 0, 0 }, rings.data(), rings.data() + ov::kRingSize);
    const std::vector<float> block (64, 0.25f);
    SendStatus status;

    // The other claim counts once its heartbeat has moved between two ticks.
    here.claim (48000.0);
    there.claim (48000.0);
    for (int i = 0; i < 3 * SendStatus::kStallTicks; ++i)
    {
        here.write (block.data(), block.data(), 64);
        there.write (block.data(), block.data(), 64);
        status.tick (here, 0);
        ASSERT_EQ (status.state(), i == 0 ? SendStatus::sending : SendStatus::duplicatePair) << "tick " << i;
    }

    // The other process stops (it died, or its host stopped running it):
    // after as many quiet ticks as a stall takes, only this BEFORE counts.
    for (int i = 1; i < SendStatus::kStallTicks; ++i)
    {
        here.write (block.data(), block.data(), 64);
        status.tick (here, 0);
        ASSERT_EQ (status.state(), SendStatus::duplicatePair) << "quiet tick " << i;
    }
    here.write (block.data(), block.data(), 64);
    status.tick (here, 0);
    EXPECT_EQ (status.state(), SendStatus::sending);
    EXPECT_EQ (here.writers(), 2); // its claim is still recorded
}

// The view's instance moves to another pair, where a claim of the other
// process stands still; it carries the owner word of the other process's
// working claim on the old pair (each slot numbers its claims from 1). The
// watch starts afresh on the new pair: no moment of DUPLICATE PAIR.
TEST (SendStatus, FollowsAPairChangeWithoutAFalseDuplicate)
{
    std::array<ov::SlotState, 2> states;
    std::vector<float> rings (2 * ov::kRingSize);
    const auto view = [&] (int slot, int32_t pid) { return std::make_unique<ov::Slot> (states[(size_t) slot], ov::Slot::Process { pid, 0, 0 }, rings.data(), rings.data() + ov::kRingSize); };
    const auto hereOld = view (0, 100), thereOld = view (0, 200), hereNew = view (1, 100), thereNew = view (1, 200);
    const std::vector<float> block (64, 0.25f);
    SendStatus status;

    thereOld->claim (48000.0);
    thereNew->claim (48000.0); // a BEFORE its host no longer runs
    hereOld->claim (48000.0);
    ASSERT_EQ (hereOld->claimRecord (0).owner, hereNew->claimRecord (0).owner);

    for (int i = 0; i < 2 * SendStatus::kStallTicks; ++i)
    {
        hereOld->write (block.data(), block.data(), 64);
        thereOld->write (block.data(), block.data(), 64);
        status.tick (*hereOld, 0);
    }
    ASSERT_EQ (status.state(), SendStatus::duplicatePair);

    hereOld->release();
    hereNew->claim (48000.0);
    for (int i = 0; i < 2 * SendStatus::kStallTicks; ++i)
    {
        hereNew->write (block.data(), block.data(), 64);
        thereOld->write (block.data(), block.data(), 64);
        status.tick (*hereNew, 1);
        ASSERT_EQ (status.state(), SendStatus::sending) << "tick " << i << " on the new pair";
    }
}
