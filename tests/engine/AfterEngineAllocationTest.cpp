#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "EngineRig.h"

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using enginetest::Rig;
using testing_support::AllocationScope;

namespace
{
// Keeps the compiler from proving an allocation unused and removing it.
void* volatile sink = nullptr;
} // namespace

// The counter must see what it is meant to prove absent, and only on its
// own thread while a scope is open.
TEST (AllocationCounter, SeesAllocationsOnItsThreadWhileAScopeIsOpen)
{
    int64_t afterNew = 0, afterMalloc = 0, otherThread = 0;
    {
        const AllocationScope scope;
        sink = ::operator new (64);
        ::operator delete (sink);
        auto vector = std::make_unique<std::vector<int>> (100); // the vector and its elements
        sink = vector.get();
        afterNew = scope.allocations();

        if (testing_support::countsMalloc())
        {
            sink = std::malloc (32);
            std::free (sink);
            sink = std::calloc (4, 8);
            sink = std::realloc (sink, 64);
            std::free (sink);
        }
        afterMalloc = scope.allocations();

        // Starting a thread allocates here (its state); its 100 allocations do not count.
        std::thread other ([] {
            for (int i = 0; i < 100; ++i)
            {
                sink = ::operator new (16);
                ::operator delete (sink);
            }
        });
        other.join();
        otherThread = scope.allocations() - afterMalloc;
    }

    EXPECT_EQ (afterNew, 3);
    EXPECT_EQ (afterMalloc - afterNew, testing_support::countsMalloc() ? 3 : 0);
    EXPECT_LT (otherThread, 10);

    const auto outside = testing_support::countedAllocations();
    sink = ::operator new (64);
    ::operator delete (sink);
    EXPECT_EQ (testing_support::countedAllocations(), outside);
}

// Three minutes of audio at 48 kHz in 512-sample blocks with every change a
// session sees: listen, delay and polarity, window, freeze and trim, RESET,
// MEASURE and STOP, a restored compensation, offline renders, a stalled,
// removed and re-added BEFORE, pair changes. processAfterBlock (and the
// delay thread's copyCapture) must not touch the heap once.
TEST (AfterEngine, AllocatesNothingOverMinutesOfAudioWithEveryStateChange)
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    Rig rig (kRate, kBlock);
    rig.source = enginetest::noise (0.1f, 11);
    rig.chain = { 20, enginetest::dbToGain (4.0), false, false };
    rig.engine->setDelayCode (ov::encodeDelayCode (20, false));

    std::vector<float> captureBefore ((size_t) rig.engine->getCaptureSize()), captureAfter (captureBefore.size());
    int64_t captureAllocations = 0;
    int captured = 0;

    const int blocksPerSecond = (int) kRate / kBlock; // 93, close enough for a schedule
    const int totalBlocks = 180 * blocksPerSecond;
    for (int b = 0; b < totalBlocks; ++b)
    {
        const int second = b / blocksPerSecond;
        const bool startOfSecond = b % blocksPerSecond == 0;
        auto& engine = *rig.engine;

        if (startOfSecond)
        {
            rig.controls.listenIndex = second % 3;
            if (second % 5 == 0)
                engine.setDelayCode (ov::encodeDelayCode (20 + (second % 3) * 100, second % 10 == 0));
            if (second % 9 == 0)
                engine.setWindowSeconds (second % 2 == 0 ? 3 : 30);
            if (second % 10 == 7)
                engine.requestReset();
            if (second % 15 == 1)
                rig.pressMeasure();
            if (second % 15 == 6)
                rig.pressStop();
            if (second % 15 == 12)
            {
                rig.controls.measureMode = ov::AfterEngine::kContinuous;
                rig.controls.frozen = false;
            }
            rig.controls.trimDb = (second % 4) - 1.5;
            if (second % 33 == 20)
            {
                engine.restoreCompensation (-2.0, rig.controls.trimDb);
            }
            rig.offline = second % 17 == 3;
            engine.setRenderCompensated (second % 2 == 0);
            rig.beforeWrites = second % 23 != 5; // stalled for a second
            if (second % 20 == 10)
                rig.release();
            if (second % 20 == 11)
                rig.claim();
            if (second % 45 == 30) // the pair moves: BEFORE claims another slot (its rings are made here, not in the engine)
            {
                rig.release();
                rig.slot = (rig.slot + 1) % ov::kSlotCount;
                rig.controls.pairIndex = rig.slot;
                rig.claim();
            }
            if (second % 2 == 0)
            {
                const AllocationScope scope;
                captured += engine.copyCapture (captureBefore.data(), captureAfter.data(), (int) captureBefore.size()) > 0;
                captureAllocations += scope.allocations();
            }
        }

        rig.cycle (kBlock);
    }

    EXPECT_EQ (rig.engineAllocations, 0);
    EXPECT_EQ (captureAllocations, 0);
    EXPECT_GT (captured, 30);
    EXPECT_GT (rig.engine->history().historyCount.load(), 0);
}
