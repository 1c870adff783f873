// Two instances in one host link through the plug-in's registry; a BEFORE
// in another process (this program started again) counts on the pair only
// while its claim is at work.

#include <gtest/gtest.h>

#include "Lv2BundleHost.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace lv2bundletest;

namespace
{
constexpr int kHeldPair = 8;

class OtherProcess
{
public:
    OtherProcess()
    {
        char self[4096] {};
        int toChild[2] {}, fromChild[2] {};
        if (::readlink ("/proc/self/exe", self, sizeof self - 1) <= 0 || ::pipe (toChild) != 0 || ::pipe (fromChild) != 0)
            return;

        pid = ::fork();
        if (pid == 0)
        {
            ::dup2 (toChild[0], STDIN_FILENO);
            ::dup2 (fromChild[1], STDOUT_FILENO);
            for (int fd : { toChild[0], toChild[1], fromChild[0], fromChild[1] })
                ::close (fd);
            ::execl (self, self, "--hold-before-claim", nullptr);
            ::_exit (127);
        }

        ::close (toChild[0]);
        ::close (fromChild[1]);
        input = toChild[1];
        output = ::fdopen (fromChild[0], "r");
    }

    ~OtherProcess()
    {
        if (input >= 0)
            ::close (input); // its cue to end, releasing its claim
        if (output != nullptr)
            std::fclose (output);
        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
    }

    bool waitUntilReady()
    {
        char line[64] {};
        return output != nullptr && std::fgets (line, sizeof line, output) != nullptr && std::strcmp (line, "ready\n") == 0;
    }

private:
    pid_t pid = -1;
    int input = -1;
    FILE* output = nullptr;
};
} // namespace

/** The other process of BeforeLinkCountsOnlyClaimsAtWork, this program
    started again: a BEFORE that plays long enough to claim its pair, then is
    no longer run while the claim stays, until its input closes. */
void lv2bundletest::holdBeforeClaim()
{
    Instance before;
    before.port ("role") = 0;
    before.port ("pair") = kHeldPair;
    std::mt19937 noise (13);
    for (int block = 0; block < 30; ++block)
    {
        before.run (noise);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    std::printf ("ready\n");
    std::fflush (stdout);

    char c = 0;
    while (::read (STDIN_FILENO, &c, 1) > 0) {}
}

// BEFORE and AFTER in one host link through the plug-in's registry: the
// read-outs say linked, nothing between them means no difference, and DELTA
// is silence.
TEST (Lv2Bundle, TwoInstancesLinkAndReportIt)
{
    Instance before, after;
    before.port ("role") = 0;
    before.port ("pair") = 4;
    after.port ("pair") = 4;
    after.port ("listen") = 2;
    std::mt19937 noise (8);

    after.run (noise);
    EXPECT_EQ (after.port ("link"), 1.0f); // no BEFORE has played yet

    // The BEFORE claims its pair on the message thread once its role port is taken.
    before.run (noise);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    for (int block = 0; block < 4 * (int) kRate / kBlock; ++block)
    {
        before.run (noise);
        after.run (before.output (0), before.output (1)); // nothing in between
    }

    EXPECT_EQ (after.port ("link"), 0.0f);
    EXPECT_NEAR (after.port ("difference"), 0.0f, 0.05f);
    EXPECT_NEAR (after.port ("gain"), 0.0f, 0.05f);
    EXPECT_EQ (after.port ("latency"), 0.0f);

    float loudest = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (auto v : after.output (channel))
            loudest = std::max (loudest, std::abs (v));
    EXPECT_LT (loudest, 1.0e-6f);
}

// A BEFORE's link read-out follows its window's send pill: another BEFORE on
// the pair counts while its claim is at work (another process's only while
// its heartbeat moves), not merely while the claim is held. The other BEFORE
// here is a second process whose host stopped running it.
TEST (Lv2Bundle, BeforeLinkCountsOnlyClaimsAtWork)
{
    OtherProcess other;
    ASSERT_TRUE (other.waitUntilReady()) << "the other process claimed the pair";

    std::mt19937 noise (14);
    Instance before;
    before.port ("role") = 0;
    before.port ("pair") = kHeldPair;

    // Plays at least `minimum` ms, then until the read-out shows `link`.
    const auto playUntil = [&] (std::vector<Instance*> instances, float link, int minimum)
    {
        for (int t = 0; t < minimum + 5000; t += 10)
        {
            for (auto* i : instances)
                i->run (noise);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            if (t >= minimum && before.port ("link") == link)
                return true;
        }
        return false;
    };

    // A second past its own claim, the other's still stands, silent.
    EXPECT_TRUE (playUntil ({ &before }, 0.0f, 1000)) << "a held claim that does not beat is no second BEFORE";
    EXPECT_TRUE (playUntil ({ &before }, 0.0f, 300)) << "and stays none";

    Instance second;
    second.port ("role") = 0;
    second.port ("pair") = kHeldPair;
    EXPECT_TRUE (playUntil ({ &before, &second }, 3.0f, 0)) << "a second BEFORE at work is";
}
