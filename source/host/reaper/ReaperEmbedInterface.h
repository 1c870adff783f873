#pragma once

// Our declarations of what REAPER offers a VST3 plug-in for embedding a small
// picture in its track and mixer panels. Only the VST3 base interface comes
// from the SDK that JUCE ships; ids, codes, record layouts and virtual slot
// orders follow REAPER's published interface so that the binary layout lines
// up with what REAPER calls.

#include <pluginterfaces/base/funknown.h>

#include <cstdint>

namespace reaper
{
//==============================================================================
// Messages REAPER sends through IReaperUIEmbedInterface::embed_message.
namespace msg
{
    constexpr int kIsSupported = 0x0000;
    constexpr int kCreate = 0x0001;
    constexpr int kDestroy = 0x0002;
    constexpr int kPaint = 0x000F;          // parm2: Bitmap*, parm3: DrawInfo*
    constexpr int kSetCursor = 0x0020;      // parm3: DrawInfo*
    constexpr int kGetMinMaxInfo = 0x0024;  // parm3: SizeHints*
    constexpr int kMouseMove = 0x0200;      // parm3: DrawInfo* for every mouse message
    constexpr int kLeftButtonDown = 0x0201;
    constexpr int kLeftButtonUp = 0x0202;
    constexpr int kLeftDoubleClick = 0x0203;
    constexpr int kRightButtonDown = 0x0204;
    constexpr int kRightButtonUp = 0x0205;
    constexpr int kRightDoubleClick = 0x0206;
    constexpr int kMouseWheel = 0x020A;
} // namespace msg

// Results of mouse messages: bits the host reads.
constexpr Steinberg::TPtrInt kRetNotifyHandled = 0x0000001;
constexpr Steinberg::TPtrInt kRetNotifyInvalidate = 0x1000000; // repaint soon

// DrawInfo::flags
constexpr int kDrawInfoPaintOptional = 1; // the host keeps its picture when the paint returns 0
constexpr int kDrawInfoLeftButtonCaptured = 0x10000;
constexpr int kDrawInfoRightButtonCaptured = 0x20000;

// Bitmap::Extended ids
constexpr int kExtGetAdvisoryScaling = 0x2003; // result: scale in 24.8 fixed point, 0 = unscaled

//==============================================================================
/** What the host tells about the view with paint and mouse messages. */
struct DrawInfo
{
    int context;        // 0 unknown, 1 track panel, 2 mixer
    int dpi;            // 24.8 fixed point, 256 = 100 %
    int mousewheelAmount;
    double reserved1;
    int width, height;
    int mouseX, mouseY;
    int flags;
    int reserved2;
    void* spare[6];
};

/** Answer to kGetMinMaxInfo. Aspects are width / height in 16.16 fixed point. */
struct SizeHints
{
    int preferredAspect;
    int minimumAspect;
    int flags; // set by the host
    int dpi;   // set by the host
    int reserved[2];
    int minWidth, minHeight;
    int maxWidth, maxHeight;
};

static_assert (sizeof (SizeHints) == 10 * sizeof (int));
static_assert (sizeof (void*) != 8 || sizeof (DrawInfo) == 96);

/** The host's bitmap behind parm2 of kPaint. 32-bit pixels: blue in bits
    0–7, green 8–15, red 16–23, alpha 24–31. The virtual functions must stay
    in this order, resize and getDC included, or the slots will not match
    the host's object. */
class Bitmap
{
public:
    virtual ~Bitmap() = default;
    virtual unsigned int* getBits() = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual int getRowSpan() = 0;   // in pixels, not bytes
    virtual bool isFlipped() = 0;   // rows stored bottom-up
    virtual bool resize (int width, int height) = 0;
    virtual void* getDC() = 0;      // platform drawing context: never used by the view
    virtual std::intptr_t Extended (int id, void* data) = 0;
};

//==============================================================================
/** Asked for on the plug-in's edit controller (REAPER 6.24 and later). */
class IReaperUIEmbedInterface : public Steinberg::FUnknown
{
public:
    virtual Steinberg::TPtrInt embed_message (int message, Steinberg::TPtrInt parm2, Steinberg::TPtrInt parm3) = 0;
};

inline constexpr Steinberg::TUID IReaperUIEmbedInterface_iid = INLINE_UID (0x049BF9E7, 0xBC74EAD0, 0xC4101E86, 0x7F725981);

/** Asked for on the host context the plug-in receives; hands out REAPER's API. */
class IReaperHostApplication : public Steinberg::FUnknown
{
public:
    /** The API function of that name, or null when unknown. */
    virtual void* PLUGIN_API getReaperApi (const char* functionName) = 0;

    /** 1 parent track (null for take FX), 2 take, 3 project, 4 FX dsp, 5 track channel count. */
    virtual void* PLUGIN_API getReaperParent (Steinberg::uint32 what) = 0;

    virtual void* PLUGIN_API reaperExtended (Steinberg::uint32 call, void* parm1, void* parm2, void* parm3) = 0;
};

inline constexpr Steinberg::TUID IReaperHostApplication_iid = INLINE_UID (0x79655E36, 0x77EE4267, 0xA573FEF7, 0x4912C27C);

constexpr Steinberg::uint32 kParentTrack = 1;

//==============================================================================
// REAPER API functions the view uses, as plain C function pointers.
struct MediaTrack; // opaque to plug-ins

constexpr int kInputFxOffset = 0x1000000; // input FX i is addressed as this + i
constexpr int kShowFloating = 3;          // TrackFX_Show: open the FX in a floating window

using TrackFxGetCount = int (*) (MediaTrack* track);
using TrackFxGetRecCount = int (*) (MediaTrack* track);
using TrackFxGetNamedConfigParm = bool (*) (MediaTrack* track, int fx, const char* name, char* buffer, int bufferSize);
using TrackFxGetParamNormalized = double (*) (MediaTrack* track, int fx, int param);
using TrackFxShow = void (*) (MediaTrack* track, int index, int showFlag);
} // namespace reaper
