// Plays REAPER's part: loads the built VST3 bundle binary through the VST3
// interfaces alone, asks each edit controller for the embedded-UI interface,
// hands it a host context that answers REAPER's host-application id with a
// fake API over a small fake track, and sends paint, size-hint and mouse
// messages as REAPER's track panel would.

#include <gtest/gtest.h>

#include "host/reaper/ReaperEmbedInterface.h"
#include "host/reaper/double/FakeBitmap.h"
#include "host/support/Vst3Host.h"
#include "support/TempHome.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace Steinberg;
using olvo::test::asParm;
using olvo::test::drawInfo;
using olvo::test::FakeBitmap;
namespace vst3 = olvo::test::vst3;

namespace
{
//==============================================================================
class PluginInstance;

/** REAPER's view of one track: its FX chain and its input FX chain. */
struct FakeTrack
{
    struct Fx
    {
        std::string ident;
        PluginInstance* plugin = nullptr;
    };

    std::vector<Fx> fx, inputFx;
    bool identFails = false;
    std::vector<std::pair<int, int>> shown; // (index, flag) of every TrackFX_Show

    const Fx* at (int index) const
    {
        if (index >= reaper::kInputFxOffset)
            return index - reaper::kInputFxOffset < (int) inputFx.size() ? &inputFx[(size_t) (index - reaper::kInputFxOffset)] : nullptr;
        return index >= 0 && index < (int) fx.size() ? &fx[(size_t) index] : nullptr;
    }

    reaper::MediaTrack* handle() { return reinterpret_cast<reaper::MediaTrack*> (this); }
    static FakeTrack& of (reaper::MediaTrack* track) { return *reinterpret_cast<FakeTrack*> (track); }
};

int trackFxGetCount (reaper::MediaTrack* track) { return (int) FakeTrack::of (track).fx.size(); }
int trackFxGetRecCount (reaper::MediaTrack* track) { return (int) FakeTrack::of (track).inputFx.size(); }
bool trackFxGetNamedConfigParm (reaper::MediaTrack* track, int fx, const char* name, char* buffer, int size);
double trackFxGetParamNormalized (reaper::MediaTrack* track, int fx, int param);
void trackFxShow (reaper::MediaTrack* track, int index, int flag) { FakeTrack::of (track).shown.emplace_back (index, flag); }

/** The host context REAPER hands every plug-in: the VST3 host application,
    and behind REAPER's id the API over one track. */
class FakeReaper final : public vst3::HostApplication, public reaper::IReaperHostApplication
{
public:
    explicit FakeReaper (FakeTrack* track) : HostApplication ("REAPER"), track (track) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (! vst3::sameIid (iid, reaper::IReaperHostApplication_iid))
            return HostApplication::queryInterface (iid, obj);

        *obj = static_cast<reaper::IReaperHostApplication*> (this);
        ++reaperQueries;
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return HostApplication::addRef(); }
    uint32 PLUGIN_API release() override { return HostApplication::release(); }

    void* PLUGIN_API getReaperApi (const char* name) override
    {
        const std::map<std::string, void*> api {
            { "TrackFX_GetCount", reinterpret_cast<void*> (&trackFxGetCount) },
            { "TrackFX_GetRecCount", reinterpret_cast<void*> (&trackFxGetRecCount) },
            { "TrackFX_GetNamedConfigParm", reinterpret_cast<void*> (&trackFxGetNamedConfigParm) },
            { "TrackFX_GetParamNormalized", reinterpret_cast<void*> (&trackFxGetParamNormalized) },
            { "TrackFX_Show", reinterpret_cast<void*> (&trackFxShow) },
        };
        const auto found = api.find (name);
        return found == api.end() || name == missingFunction ? nullptr : found->second;
    }

    void* PLUGIN_API getReaperParent (uint32 what) override
    {
        return what == reaper::kParentTrack && track != nullptr ? track->handle() : nullptr;
    }

    void* PLUGIN_API reaperExtended (uint32, void*, void*, void*) override { return nullptr; }

    FakeTrack* track;
    std::string missingFunction;
    int reaperQueries = 0;
};

//==============================================================================
/** One instance of the plug-in as the host builds it, with the edit
    controller's embedded-UI interface. */
class PluginInstance
{
public:
    explicit PluginInstance (FakeReaper& host) : plugin (*vst3::builtModule().factory(), host.context())
    {
        if (plugin.controller != nullptr)
            plugin.controller->queryInterface (reaper::IReaperUIEmbedInterface_iid, reinterpret_cast<void**> (&embed));
    }

    ~PluginInstance()
    {
        if (embed != nullptr)
            embed->release();
    }

    bool ready() const { return embed != nullptr && plugin.audio != nullptr && plugin.controller->getParameterCount() > 0; }

    TPtrInt send (int message, const void* parm2, const void* parm3)
    {
        return embed->embed_message (message, asParm (parm2), asParm (parm3));
    }

    /** As a host's own controls do: through the edit controller. */
    void set (const char* title, double normalised) { plugin.set (title, normalised); }

    double normalised (int parameterIndex) const
    {
        return parameterIndex >= 0 && parameterIndex < plugin.controller->getParameterCount()
                   ? plugin.controller->getParamNormalized (plugin.parameterIdAt (parameterIndex)) : 0.0;
    }

    /** Changes the plug-in made off the host's UI thread reach the host with
        the next process call; an empty one flushes them. */
    std::map<Vst::ParamID, double> takeParameterChanges()
    {
        vst3::ParameterChanges changes;
        Vst::ProcessData data;
        data.outputParameterChanges = &changes;
        plugin.audio->process (data);

        std::map<Vst::ParamID, double> result;
        for (int32 i = 0; i < changes.count; ++i)
            if (const auto& q = changes.queues[(size_t) i]; q.count > 0)
                result[q.id] = q.points[(size_t) q.count - 1].second;
        return result;
    }

    Vst::ParamID id (const char* title) const { return plugin.parameterId (title); }

private:
    vst3::Instance plugin;
    reaper::IReaperUIEmbedInterface* embed = nullptr;
};

bool trackFxGetNamedConfigParm (reaper::MediaTrack* track, int fx, const char* name, char* buffer, int size)
{
    auto& t = FakeTrack::of (track);
    const auto* entry = t.at (fx);

    if (entry == nullptr || t.identFails || std::strcmp (name, "fx_ident") != 0 || buffer == nullptr || size <= 0)
        return false;

    std::snprintf (buffer, (size_t) size, "%s", entry->ident.c_str());
    return true;
}

double trackFxGetParamNormalized (reaper::MediaTrack* track, int fx, int param)
{
    const auto* entry = FakeTrack::of (track).at (fx);
    return entry != nullptr && entry->plugin != nullptr ? entry->plugin->normalised (param) : 0.0;
}

// How REAPER names a VST3 in "fx_ident": the bundle file and the class id.
const char* const olvoIdent = "Olvo.vst3<5653544376746f6f6c766f00000000>";
const char* const otherIdent = "Equaliser.vst3<56535445717561000000000000000000>";

bool isAlerta (unsigned int pixel)
{
    const int r = (int) ((pixel >> 16) & 0xFF), g = (int) ((pixel >> 8) & 0xFF), b = (int) (pixel & 0xFF);
    return r > 200 && g > 70 && g < 140 && b > 40 && b < 120;
}

const auto handled = reaper::kRetNotifyHandled | reaper::kRetNotifyInvalidate;

struct ReaperHost : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (vst3::builtModule().error().empty()) << vst3::builtModule().error();
        ASSERT_NE (vst3::builtModule().factory(), nullptr);
    }
};
} // namespace

//==============================================================================
TEST_F (ReaperHost, AnswersTheEmbeddedUiMessages)
{
    FakeTrack track;
    FakeReaper host (&track);
    PluginInstance plugin (host);
    ASSERT_TRUE (plugin.ready()) << "the edit controller hands out the embedded-UI interface";
    EXPECT_GE (host.reaperQueries, 1) << "the plug-in asks its host context for REAPER's interface";

    EXPECT_EQ (plugin.send (reaper::msg::kIsSupported, nullptr, nullptr), 1u);
    EXPECT_EQ (plugin.send (reaper::msg::kCreate, nullptr, nullptr), 0u);

    reaper::SizeHints hints {};
    EXPECT_EQ (plugin.send (reaper::msg::kGetMinMaxInfo, nullptr, &hints), 1u);
    EXPECT_EQ (hints.preferredAspect, 3 << 16) << "3 : 1";
    EXPECT_EQ (hints.minimumAspect, 1 << 15) << "1 : 2";
    EXPECT_EQ (hints.minWidth, 40);
    EXPECT_EQ (hints.minHeight, 20);
    EXPECT_EQ (hints.maxWidth, 400);
    EXPECT_EQ (hints.maxHeight, 200);
    EXPECT_EQ (plugin.send (reaper::msg::kGetMinMaxInfo, nullptr, nullptr), 1u);

    const auto info = drawInfo (300, 90, 150, 45);
    for (int message : { reaper::msg::kSetCursor, reaper::msg::kMouseMove, reaper::msg::kLeftButtonUp,
                         reaper::msg::kMouseWheel, reaper::msg::kRightButtonDown, 0x7777 })
        EXPECT_EQ (plugin.send (message, nullptr, &info), 0u) << message;

    FakeBitmap empty (0, 0, 0);
    EXPECT_EQ (plugin.send (reaper::msg::kPaint, &empty, &info), 0u);
    EXPECT_EQ (plugin.send (reaper::msg::kDestroy, nullptr, nullptr), 0u);
}

TEST_F (ReaperHost, PaintsUprightIntoNormalAndFlippedBitmapsAndSkipsUnchangedOptionalPaints)
{
    FakeTrack track;
    FakeReaper host (&track);
    PluginInstance plugin (host); // AFTER without a BEFORE: "NO PAIR" in the warning colour on the lower line
    ASSERT_TRUE (plugin.ready());

    // 300 × 90 pixels at an advisory 150 %: a 200 × 60 view, rows 320 pixels apart.
    FakeBitmap normal (300, 90, 320, false, 0x180);
    FakeBitmap flipped (300, 90, 320, true, 0x180);
    const auto plain = drawInfo (300, 90);
    const auto optional = drawInfo (300, 90, 0, 0, reaper::kDrawInfoPaintOptional);

    ASSERT_EQ (plugin.send (reaper::msg::kPaint, &normal, &plain), 1u);
    ASSERT_EQ (plugin.send (reaper::msg::kPaint, &flipped, &plain), 1u);

    for (auto* bitmap : { &normal, &flipped })
    {
        EXPECT_TRUE (bitmap->onlyPictureWritten()) << "padding and memory around the rows stay untouched";
        EXPECT_EQ (bitmap->forbiddenCalls, 0);
    }

    int differing = 0, warningTop = 0, warningBottom = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 300; ++x)
        {
            differing += normal.shown (x, y) != flipped.shown (x, y);
            if (isAlerta (normal.shown (x, y)))
                (y < 45 ? warningTop : warningBottom)++;
        }

    EXPECT_EQ (differing, 0) << "a bottom-up bitmap shows the same picture";
    EXPECT_GT (warningBottom, 20) << "the link problem is written on the lower line";
    EXPECT_EQ (warningTop, 0) << "the picture is upright";
    EXPECT_NE (normal.shown (150, 45) >> 24, 0u) << "opaque";

    normal.refill();
    EXPECT_EQ (plugin.send (reaper::msg::kPaint, &normal, &optional), 0u) << "nothing changed";
    EXPECT_TRUE (normal.untouched());
    EXPECT_EQ (plugin.send (reaper::msg::kPaint, &normal, &plain), 1u) << "a plain request always paints";
    EXPECT_FALSE (normal.untouched());

    plugin.set ("Pareja", 1.0 / 7.0); // the picture's content changes: pair 2 …
    plugin.set ("Papel", 0.0);        // … of a BEFORE
    EXPECT_EQ (plugin.send (reaper::msg::kPaint, &normal, &optional), 1u);
}

TEST_F (ReaperHost, BadgeClickFlipsListenAndReportsItToTheHost)
{
    FakeTrack track;
    FakeReaper host (&track);
    PluginInstance plugin (host);
    ASSERT_TRUE (plugin.ready());
    track.fx.push_back ({ olvoIdent, &plugin });

    FakeBitmap bitmap (300, 90, 300, false, 0x180);
    const auto plain = drawInfo (300, 90);
    ASSERT_EQ (plugin.send (reaper::msg::kPaint, &bitmap, &plain), 1u);
    plugin.takeParameterChanges();

    // The badge of the 200 × 60 view is (5, 15, 76, 30): its centre is pixel (64, 45).
    const auto onBadge = drawInfo (300, 90, 64, 45);
    EXPECT_EQ (plugin.send (reaper::msg::kLeftButtonDown, nullptr, &onBadge), handled);

    auto changes = plugin.takeParameterChanges();
    ASSERT_EQ (changes.count (plugin.id ("Escuchar")), 1u);
    EXPECT_DOUBLE_EQ (changes[plugin.id ("Escuchar")], 0.5) << "PROCESSED to ORIGINAL";
    EXPECT_EQ (changes.size(), 1u) << "nothing but listen changed";
    EXPECT_TRUE (track.shown.empty()) << "a click on the badge does not open the window";

    EXPECT_EQ (plugin.send (reaper::msg::kLeftDoubleClick, nullptr, &onBadge), handled);
    changes = plugin.takeParameterChanges();
    EXPECT_DOUBLE_EQ (changes[plugin.id ("Escuchar")], 0.0) << "ORIGINAL back to PROCESSED";

    // Beside the badge: the plug-in's window instead, and the double click is not taken.
    const auto beside = drawInfo (300, 90, 250, 45);
    EXPECT_EQ (plugin.send (reaper::msg::kLeftButtonDown, nullptr, &beside), handled);
    EXPECT_EQ (track.shown, (std::vector<std::pair<int, int>> { { 0, 3 } }));
    EXPECT_EQ (plugin.send (reaper::msg::kLeftDoubleClick, nullptr, &beside), 0u);
    EXPECT_TRUE (plugin.takeParameterChanges().empty());
}

TEST_F (ReaperHost, OpensTheWindowOfTheInstanceWhoseParametersMatch)
{
    FakeTrack track;
    FakeReaper host (&track);
    PluginInstance first (host), second (host);
    ASSERT_TRUE (first.ready() && second.ready());

    track.fx = { { otherIdent, nullptr }, { olvoIdent, &first }, { otherIdent, nullptr }, { olvoIdent, &second } };
    second.set ("Pareja", 1.0 / 7.0); // pair 2

    // Nothing painted yet: the click is placed by the draw info's size (100 %), in the text column.
    const auto beside = drawInfo (200, 60, 150, 30);

    EXPECT_EQ (second.send (reaper::msg::kLeftButtonDown, nullptr, &beside), handled);
    EXPECT_EQ (first.send (reaper::msg::kLeftButtonDown, nullptr, &beside), handled);
    EXPECT_EQ (track.shown, (std::vector<std::pair<int, int>> { { 3, 3 }, { 1, 3 } }));

    // Two instances that cannot be told apart: no window rather than the wrong one.
    track.shown.clear();
    second.set ("Pareja", 0.0);
    EXPECT_EQ (first.send (reaper::msg::kLeftButtonDown, nullptr, &beside), handled);
    EXPECT_EQ (second.send (reaper::msg::kLeftButtonDown, nullptr, &beside), handled);
    EXPECT_TRUE (track.shown.empty());

    // One instance among other FX needs no parameter check, also on the input FX chain.
    FakeTrack recording;
    FakeReaper recordingHost (&recording);
    PluginInstance input (recordingHost);
    ASSERT_TRUE (input.ready());
    recording.fx = { { otherIdent, nullptr } };
    recording.inputFx = { { otherIdent, nullptr }, { olvoIdent, &input } };
    EXPECT_EQ (input.send (reaper::msg::kLeftButtonDown, nullptr, &beside), handled);
    EXPECT_EQ (recording.shown, (std::vector<std::pair<int, int>> { { reaper::kInputFxOffset + 1, 3 } }));

    // An FX whose identity cannot be read, or a missing API function: give up.
    recording.shown.clear();
    recording.identFails = true;
    EXPECT_EQ (input.send (reaper::msg::kLeftButtonDown, nullptr, &beside), handled);
    recording.identFails = false;
    recordingHost.missingFunction = "TrackFX_GetParamNormalized";
    EXPECT_EQ (input.send (reaper::msg::kLeftButtonDown, nullptr, &beside), handled);
    EXPECT_TRUE (recording.shown.empty());
}

int main (int argc, char** argv)
{
    // The plug-in reads the per-user settings and themes: never the real user's.
    olvo::test::TempHome::installForProcess();

    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    vst3::builtModule().unload();
    std::filesystem::remove_all (olvo::test::TempHome::path());
    return result;
}
