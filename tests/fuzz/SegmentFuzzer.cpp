// The pair segment as any process of the user may leave it: the input is a
// script of edits to the segment's raw bytes (header, slot counters, claim
// records, ring samples, file mode) interleaved with what Olvo itself does
// to it (a BEFORE claiming, writing and releasing, an AFTER engine following
// a pair block by block, the delay thread's copy and estimate, another
// process opening the segment). Whatever the bytes say, the AFTER's output
// stays finite, its link status is one it knows, its readings are numbers,
// and a segment that does not carry this build's header is never used.
//
// Script, one operation after another until the input ends:
//   0 off:u16 n:u8 bytes[n]       write bytes into the slot counters and claims
//   1 slot:u8 side:u8 at:u32 n:u8 floats[n]   write samples into a ring
//   2 pair:u8 listen:u8 delay:u16 length:u16  one AFTER block of 1 + length % 700 samples
//   3 slot:u8 length:u16          one BEFORE block of this process into a slot
//   4 slot:u8 claim:u8            this process claims (odd: a stream of 2 + claim / 2 % 11 channels) or releases (even) a slot
//   5                             the delay thread: capture copy and estimate (twice an input at most)
//   6 off:u8 n:u8 bytes[n] mode:u16   write the header and set the mode, then open it
//
// The segment is made once per fuzzing process and put back before each input.

#include "link/SharedSegments.h"

#include "engine/AfterEngine.h"
#include "engine/DelayCode.h"
#include "dsp/DelayEstimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace
{
[[noreturn]] void fail (const char* what, double value)
{
    std::fprintf (stderr, "\ninvariant broken: %s (%g)\n", what, value);
    std::fflush (stderr);
    std::abort();
}

#define SEGMENT_CHECK(condition, value) ((condition) ? (void) 0 : fail (#condition, (double) (value)))

/** Reads the script; past its end every value is 0. */
class Script
{
public:
    Script (const uint8_t* d, size_t n) : data (d), size (n) {}

    bool done() const { return at >= size; }

    template <typename T>
    T next()
    {
        T value {};
        const auto n = std::min (sizeof (T), size - std::min (at, size));
        std::memcpy (&value, data + at, n);
        at += sizeof (T);
        return value;
    }

    const uint8_t* bytes (size_t n, size_t& available)
    {
        const auto start = std::min (at, size);
        available = std::min (n, size - start);
        at += n;
        return data + start;
    }

private:
    const uint8_t* data;
    size_t size, at = 0;
};

constexpr int kMaxBlock = 512;
constexpr int kLongestBlock = 700; // longer than prepared: the engine's chunked path
constexpr double kRate = 8000.0; // small capture and meters: many inputs a second

struct World
{
    World()
    {
        name(); // made before the exit handler is registered, so it is still there when the handler runs
        std::atexit ([] { ov::Registry::removeSegment (name()); });
        registry = ov::Registry::open (ov::RegistryScope::segment (name()));
        if (registry->reach() != ov::Registry::Reach::allProcesses)
        {
            std::fprintf (stderr, "no shared memory here: the segment fuzzer has nothing to fuzz\n");
            std::exit (1);
        }

        raw = std::make_unique<sharedtest::RawSegment> (name());
        std::memcpy (header.data(), raw->bytes(), header.size());
        std::memcpy (states.data(), raw->state (0), states.size());

        engine.prepare (kRate, kMaxBlock);
        estimator.prepare (kRate);
        beforeCopy.resize ((size_t) (3 * kRate));
        afterCopy.resize (beforeCopy.size());
    }

    static const std::string& name()
    {
        static const std::string n = ov::Registry::uniqueSegmentName ("fuzz");
        return n;
    }

    /** The segment as it was made, with no claim and silent rings. */
    void restore()
    {
        for (int k = 0; k < ov::kSlotCount; ++k)
            for (int r = 0; r < 64; ++r)
                registry->slot (k).release(); // whatever this process claimed last time
        std::memcpy (raw->bytes(), header.data(), header.size());
        std::memcpy (raw->state (0), states.data(), states.size());
        for (int k = 0; k < ov::kSlotCount; ++k)
            for (int chunk = 0; chunk < kChunks; ++chunk)
                if ((touched[(size_t) k] & (uint64_t { 1 } << chunk)) != 0)
                    for (int side = 0; side < 2; ++side)
                        std::fill_n (raw->ring (k, side) + chunk * kChunkSize, kChunkSize, 0.0f);
        touched.fill (0);
        ::chmod (ov::segment::pathOf (name()).c_str(), 0600);

        engine.prepare (kRate, kMaxBlock);
        time = 0;
    }

    void afterBlock (int pair, int listen, int delay, int length)
    {
        ov::AfterEngine::Controls controls;
        controls.pairIndex = pair;
        controls.listenIndex = listen;
        engine.setDelayCode (ov::encodeDelayCode (delay, (delay & 1) != 0));

        for (int i = 0; i < length; ++i)
        {
            const auto t = (double) (time + i);
            left[(size_t) i] = 0.4f * (float) std::sin (0.031 * t);
            right[(size_t) i] = 0.3f * (float) std::sin (0.017 * t + 1.0);
        }
        time += length;

        float* channels[] { left.data(), right.data() };
        engine.processAfterBlock (*registry, controls, channels, 2, length, false);

        for (int i = 0; i < length; ++i)
        {
            SEGMENT_CHECK (std::isfinite (left[(size_t) i]), left[(size_t) i]);
            SEGMENT_CHECK (std::isfinite (right[(size_t) i]), right[(size_t) i]);
        }
        const auto status = engine.linkStatus();
        SEGMENT_CHECK (status >= ov::kLinked && status <= ov::kLinkStatusCount - 1, status);
    }

    void beforeBlock (int slot, int length)
    {
        for (int i = 0; i < length; ++i)
            left[(size_t) i] = right[(size_t) i] = 0.25f * (float) std::sin (0.05 * (double) (time + i));

        auto& s = registry->slot (slot);
        const auto position = s.writePosition.load();
        markTouched (slot, position >= 0 && position <= ov::kMaxStreamPosition ? position : 0, length);
        s.write (left.data(), right.data(), length);
    }

    /** Ring entries that may differ from the silence restore() puts back, in chunks. */
    void markTouched (int slot, int64_t start, int length)
    {
        for (int64_t i = start; i < start + length + kChunkSize; i += kChunkSize)
            touched[(size_t) slot] |= uint64_t { 1 } << (int) ((std::min (i, start + length - 1) & ov::kRingMask) / kChunkSize);
    }

    void estimate()
    {
        const auto n = engine.copyCapture (beforeCopy.data(), afterCopy.data(), (int) beforeCopy.size());
        SEGMENT_CHECK (n >= 0 && n <= (int) beforeCopy.size(), n);
        if (n > 0)
        {
            const auto found = estimator.estimateDelay (beforeCopy.data(), afterCopy.data(), n, estimator.getRateSamples());
            SEGMENT_CHECK (std::isfinite (found.score), found.score);
        }
    }

    /** Another process opening the segment as it now is: it may use it only
        when header and mode are exactly what this build writes. */
    void openElsewhere()
    {
        const auto other = ov::Registry::open (ov::RegistryScope::segment (name()));
        struct stat info {};
        const bool canonical = std::memcmp (raw->bytes(), header.data(), sizeof (ov::segment::Header)) == 0
                               && ::stat (ov::segment::pathOf (name()).c_str(), &info) == 0 && (info.st_mode & 07777) == 0600;
        SEGMENT_CHECK ((other->reach() == ov::Registry::Reach::allProcesses) == canonical, (int) other->reach());
    }

    void checkReadings() const
    {
        for (const auto* side : { &engine.beforeReadings(), &engine.afterReadings() })
            for (const auto* value : { &side->momentaryLufs, &side->shortTermLufs, &side->integratedLufs, &side->truePeakDbtp,
                                       &side->plrLu, &side->measuredLufs, &side->measuredTruePeakDbtp })
                SEGMENT_CHECK (! std::isnan (value->load()), value->load());
        SEGMENT_CHECK (std::isfinite (engine.appliedGainDb()), engine.appliedGainDb());
        SEGMENT_CHECK (std::isfinite (engine.compensationDb()), engine.compensationDb());
    }

    std::shared_ptr<ov::Registry> registry;
    std::unique_ptr<sharedtest::RawSegment> raw;
    std::array<unsigned char, ov::segment::kStatesOffset> header {};
    std::array<unsigned char, ov::segment::kStatesBytes> states {};
    static constexpr int kChunkSize = ov::kRingSize / 64;
    static constexpr int kChunks = 64;
    std::array<uint64_t, ov::kSlotCount> touched {};

    ov::AfterEngine engine;
    ov::DelayEstimator estimator;
    std::vector<float> beforeCopy, afterCopy;
    std::vector<float> left = std::vector<float> (kLongestBlock), right = std::vector<float> (kLongestBlock);
    int64_t time = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* world = new World(); // never destroyed: libFuzzer may exit from anywhere
    world->restore();

    Script script (data, size);
    int estimates = 0;
    for (int operations = 0; ! script.done() && operations < 400; ++operations)
    {
        switch (script.next<uint8_t>() % 7)
        {
            case 0:
            {
                const auto offset = script.next<uint16_t>() % ov::segment::kStatesBytes;
                size_t n = 0;
                const auto* bytes = script.bytes (script.next<uint8_t>(), n);
                n = std::min (n, ov::segment::kStatesBytes - offset);
                std::memcpy (world->raw->state (0) + offset, bytes, n);
                break;
            }
            case 1:
            {
                const int slot = script.next<uint8_t>() % ov::kSlotCount;
                const int side = script.next<uint8_t>() % 2;
                const auto at = script.next<uint32_t>() % (uint32_t) ov::kRingSize;
                size_t n = 0;
                const auto* bytes = script.bytes (4 * (size_t) script.next<uint8_t>(), n);
                n = std::min (n / 4, (size_t) ov::kRingSize - at);
                std::memcpy (world->raw->ring (slot, side) + at, bytes, 4 * n);
                world->markTouched (slot, at, (int) n);
                break;
            }
            case 2:
            {
                const int pair = script.next<uint8_t>() % ov::kSlotCount;
                const int listen = script.next<uint8_t>() % 3;
                const int delay = script.next<uint16_t>();
                world->afterBlock (pair, listen, delay, 1 + script.next<uint16_t>() % kLongestBlock);
                break;
            }
            case 3:
            {
                const int slot = script.next<uint8_t>() % ov::kSlotCount;
                world->beforeBlock (slot, 1 + script.next<uint16_t>() % kLongestBlock);
                break;
            }
            case 4:
            {
                auto& slot = world->registry->slot (script.next<uint8_t>() % ov::kSlotCount);
                if (const auto claim = script.next<uint8_t>(); claim % 2 == 1)
                    slot.claim (kRate, 2 + claim / 2 % (ov::kMaxChannels - 1));
                else
                    slot.release();
                break;
            }
            case 5:
                // A full analysis costs as much as hundreds of blocks: twice an input is enough.
                if (++estimates <= 2)
                    world->estimate();
                break;
            default:
            {
                const auto offset = script.next<uint8_t>() % ov::segment::kStatesOffset;
                size_t n = 0;
                const auto* bytes = script.bytes (script.next<uint8_t>(), n);
                n = std::min (n, ov::segment::kStatesOffset - offset);
                std::memcpy (world->raw->bytes() + offset, bytes, n);
                ::chmod (ov::segment::pathOf (World::name()).c_str(), 0600 ^ (script.next<uint16_t>() & 0777 & 0077));
                world->openElsewhere();
                break;
            }
        }
    }

    world->checkReadings();
    return 0;
}
