/*
 * Tests the embedded REAPER interface inside the process, without loading a built plug-in. The
 * interface tests pin down what is shared with the host in binary form: interface ids, virtual
 * slot order and field offsets. The fixture tests then send messages as a host would, with a
 * FakeBitmap as the paint target and a DrawInfo or SizeHints record as the third argument, and
 * check both the return value and what was written. Each of these tests starts with a fresh
 * processor and embed object, but inside a test the order of steps matters, because reference
 * counts and the last painted picture carry over.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "host/reaper/OlvoEmbed.h"
#include "look/CurrentTheme.h"
#include "host/reaper/double/FakeBitmap.h"
#include "support/LanguageScope.h"

#include <climits>
#include <cstring>

using olvo::test::asParm;
using olvo::test::drawInfo;
using olvo::test::FakeBitmap;

namespace
{
// The GUID text as REAPER documents it, turned into the 16 bytes of the
// platform's interface id without the SDK's macros.
std::array<unsigned char, 16> bytesOfGuid (const char* text)
{
    // Without braces and dashes 32 hex digits remain, and digits 2i and 2i + 1 give byte i.
    std::array<unsigned char, 16> bytes {};
    juce::String hex (text);
    hex = hex.removeCharacters ("{}-");

    for (int i = 0; i < 16; ++i)
        bytes[(size_t) i] = (unsigned char) hex.substring (2 * i, 2 * i + 2).getHexValue32();

   #if COM_COMPATIBLE
    // COM layout stores the first group as a little-endian 32-bit number and the next two as
    // 16-bit ones, so 049BF9E7-BC74-EAD0 becomes E7 F9 9B 04 74 BC D0 EA. The last eight bytes
    // keep their order.
    std::swap (bytes[0], bytes[3]); std::swap (bytes[1], bytes[2]);
    std::swap (bytes[4], bytes[5]); std::swap (bytes[6], bytes[7]);
   #endif
    return bytes;
}

bool sameBytes (const Steinberg::TUID iid, const std::array<unsigned char, 16>& bytes)
{
    // The length is written out because an array parameter such as iid is really a pointer, so
    // sizeof would not give 16.
    return std::memcmp (iid, bytes.data(), 16) == 0;
}

// With the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its vtable slot: the slot order REAPER relies on can be read back.
template <typename MemberFunction>
std::ptrdiff_t slotOf (MemberFunction f)
{
    std::ptrdiff_t raw = 0;
    static_assert (sizeof (f) >= sizeof (raw));
    // Only the first word of the member pointer is copied. With eight-byte pointers a raw value of
    // 17 gives (17 - 1) / 8, slot 2.
    std::memcpy (&raw, &f, sizeof (raw));
    return (raw - 1) / (std::ptrdiff_t) sizeof (void*);
}

// The members depend on their order: embed is built from processor and ui refers into embed, so
// they must be declared, and are destroyed in reverse, in this sequence.
struct EmbedFixture : ::testing::Test
{
    OlvoAudioProcessor processor;
    OlvoEmbed embed { processor };
    reaper::IReaperUIEmbedInterface& ui = embed.getEmbeddedUI();

    Steinberg::TPtrInt send (int message, const void* parm2, const void* parm3)
    {
        return ui.embed_message (message, asParm (parm2), asParm (parm3));
    }
};
} // namespace

TEST (ReaperInterface, IdsMatchTheDocumentedGuids)
{
    EXPECT_TRUE (sameBytes (reaper::IReaperUIEmbedInterface_iid, bytesOfGuid ("{049BF9E7-BC74-EAD0-C410-1E867F725981}")));
    EXPECT_TRUE (sameBytes (reaper::IReaperHostApplication_iid, bytesOfGuid ("{79655E36-77EE-4267-A573-FEF74912C27C}")));
}

#if defined(__GNUC__) && ! defined(_WIN32)
TEST (ReaperInterface, VirtualSlotsLineUpWithTheHostsObjects)
{
    // Bitmap: two destructor slots, then getBits … Extended, resize and getDC included.
    EXPECT_EQ (slotOf (&reaper::Bitmap::getBits), 2);
    EXPECT_EQ (slotOf (&reaper::Bitmap::getRowSpan), 5);
    EXPECT_EQ (slotOf (&reaper::Bitmap::isFlipped), 6);
    EXPECT_EQ (slotOf (&reaper::Bitmap::Extended), 9);

    // After FUnknown's queryInterface, addRef and release.
    EXPECT_EQ (slotOf (&reaper::IReaperUIEmbedInterface::embed_message), 3);
    EXPECT_EQ (slotOf (&reaper::IReaperHostApplication::getReaperApi), 3);
    EXPECT_EQ (slotOf (&reaper::IReaperHostApplication::getReaperParent), 4);
    EXPECT_EQ (slotOf (&reaper::IReaperHostApplication::reaperExtended), 5);

    EXPECT_EQ (offsetof (reaper::DrawInfo, width), 24u);
    EXPECT_EQ (offsetof (reaper::DrawInfo, flags), 40u);
    EXPECT_EQ (offsetof (reaper::SizeHints, minWidth), 6 * sizeof (int));
}
#endif

// Follows one count through the whole test: it is 2 after the first successful query, 3 after the
// second, and then falls to 0 by releases. The object is still used at 0, so reaching 0 must not
// destroy it.
TEST_F (EmbedFixture, HandsOutTheEmbeddedUiWithCountedReferences)
{
    void* obj = nullptr;
    EXPECT_EQ (embed.queryIEditController (reaper::IReaperUIEmbedInterface_iid, &obj), Steinberg::kResultOk);
    EXPECT_EQ (obj, static_cast<void*> (&ui));
    EXPECT_EQ (embed.getEmbeddedUI().referenceCount(), 2u);

    // A non-null value goes in first, so the null check below proves that a refused query clears
    // the pointer.
    obj = &obj;
    EXPECT_EQ (embed.queryIEditController (reaper::IReaperHostApplication_iid, &obj), Steinberg::kNoInterface);
    EXPECT_EQ (obj, nullptr);

    obj = &obj;
    // The processor side refuses the very id that the edit controller side serves.
    EXPECT_EQ (embed.queryIAudioProcessor (reaper::IReaperUIEmbedInterface_iid, &obj), -1);
    EXPECT_EQ (obj, nullptr);

    EXPECT_EQ (ui.queryInterface (reaper::IReaperUIEmbedInterface_iid, &obj), Steinberg::kResultOk);
    EXPECT_EQ (ui.release(), 2u);
    EXPECT_EQ (ui.release(), 1u);
    EXPECT_EQ (ui.release(), 0u);
    EXPECT_EQ (ui.release(), 0u) << "an extra release must not wrap the count around";
    EXPECT_EQ (ui.addRef(), 1u);
    EXPECT_EQ (ui.queryInterface (Steinberg::FUnknown_iid, nullptr), Steinberg::kInvalidArgument);
}

// Support and size queries answer 1 even without a record, while paint and mouse messages need
// theirs. The second list leaves out left button down and left double click, because those may be
// handled once a draw info is present.
TEST_F (EmbedFixture, MessagesWithoutTheirRecordsAndUnknownCodes)
{
    EXPECT_EQ (send (reaper::msg::kIsSupported, nullptr, nullptr), 1u);
    EXPECT_EQ (send (reaper::msg::kGetMinMaxInfo, nullptr, nullptr), 1u);
    EXPECT_EQ (send (reaper::msg::kPaint, nullptr, nullptr), 0u);

    for (int message : { reaper::msg::kLeftButtonDown, reaper::msg::kLeftDoubleClick, reaper::msg::kMouseMove,
                         reaper::msg::kLeftButtonUp, reaper::msg::kMouseWheel })
        EXPECT_EQ (send (message, nullptr, nullptr), 0u) << message;

    auto info = drawInfo (100, 30, 10, 10);
    for (int message : { reaper::msg::kCreate, reaper::msg::kDestroy, reaper::msg::kSetCursor,
                         reaper::msg::kRightButtonDown, reaper::msg::kRightButtonUp, reaper::msg::kRightDoubleClick,
                         reaper::msg::kMouseMove, reaper::msg::kLeftButtonUp, reaper::msg::kMouseWheel,
                         0x1234, -1, INT_MAX })
        EXPECT_EQ (send (message, nullptr, &info), 0u) << message;
}

TEST_F (EmbedFixture, BrokenBitmapsAreNeitherPaintedNorWritten)
{
    struct BadBitmap
    {
        const char* what;
        // rowSpan sizes the memory really allocated, while claimedRowSpan is what the bitmap
        // reports. The absurd size case allocates only the guards yet claims 16384 x 16384 pixels,
        // which would be 1 GiB at four bytes each.
        int width, height, rowSpan, claimedRowSpan;
        bool withBits;
    };

    const BadBitmap cases[] = {
        { "zero width", 0, 10, 16, 16, true },
        { "zero height", 16, 0, 16, 16, true },
        { "negative width", -5, 10, 16, 16, true },
        { "negative height", 16, -3, 16, 16, true },
        { "no pixels", 16, 10, 16, 16, false },
        { "row span narrower than the picture", 16, 10, 16, 8, true },
        { "negative row span", 16, 10, 16, -16, true },
        { "absurd row span", 16, 10, 16, INT_MAX, true },
        { "absurd size", 1 << 14, 1 << 14, 0, 1 << 14, true },
    };

    const auto info = drawInfo (16, 10);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeBitmap bitmap (c.width, c.height, c.rowSpan, false, 0, c.withBits);
        bitmap.claimRowSpan (c.claimedRowSpan);

        EXPECT_EQ (send (reaper::msg::kPaint, &bitmap, &info), 0u);
        // This covers the guard pixels too, so a stray write just outside the rows fails as well.
        EXPECT_TRUE (bitmap.untouched());
        EXPECT_EQ (bitmap.forbiddenCalls, 0);
    }

    // A paint without draw info is a plain (not optional) paint at the bitmap's scale.
    FakeBitmap fine (16, 10, 20);
    EXPECT_EQ (send (reaper::msg::kPaint, &fine, nullptr), 1u);
    // Rows are 20 pixels apart but only 16 wide, so four padding pixels per row must keep their
    // fill.
    EXPECT_TRUE (fine.onlyPictureWritten());
    EXPECT_NE (fine.shown (8, 5), FakeBitmap::kUntouched);
}

TEST_F (EmbedFixture, SizeHintsLeaveTheHostsFieldsAlone)
{
    reaper::SizeHints hints {};
    // Arbitrary values in the fields that belong to the host; they must come back unchanged.
    hints.flags = 77;
    hints.dpi = 384;
    hints.reserved[0] = 5;

    EXPECT_EQ (send (reaper::msg::kGetMinMaxInfo, nullptr, &hints), 1u);
    // Aspects are 16.16 fixed point: 0x30000 / 0x10000 is 3, and 0x8000 / 0x10000 is 0.5.
    EXPECT_EQ (hints.preferredAspect, 0x30000);
    EXPECT_EQ (hints.minimumAspect, 0x8000);
    EXPECT_EQ (hints.minWidth, 40);
    EXPECT_EQ (hints.minHeight, 20);
    EXPECT_EQ (hints.maxWidth, 400);
    EXPECT_EQ (hints.maxHeight, 200);
    EXPECT_EQ (hints.flags, 77);
    EXPECT_EQ (hints.dpi, 384);
    EXPECT_EQ (hints.reserved[0], 5);
}

// Each optional paint is judged against the last picture drawn, so every step relies on the ones
// before it. An answer of 1 means drawn and makes that picture the new reference; 0 means skipped.
TEST_F (EmbedFixture, OptionalPaintRedrawsOnlyWhenAnInputOfThePictureChanged)
{
    const olvo::test::LanguageScope english (true);
    FakeBitmap bitmap (240, 64, 240);
    const auto plain = drawInfo (240, 64);
    const auto optional = drawInfo (240, 64, 0, 0, reaper::kDrawInfoPaintOptional);

    ASSERT_EQ (send (reaper::msg::kPaint, &bitmap, &plain), 1u);
    // Wipes the bitmap so that a skipped paint can be told from one that drew the same picture
    // again.
    bitmap.refill();
    EXPECT_EQ (send (reaper::msg::kPaint, &bitmap, &optional), 0u);
    EXPECT_TRUE (bitmap.untouched());

    {
        const olvo::test::LanguageScope spanish (false);
        EXPECT_EQ (send (reaper::msg::kPaint, &bitmap, &optional), 1u) << "language";
    }
    // The last picture was drawn inside the Spanish scope, so returning to English is a change
    // again.
    EXPECT_EQ (send (reaper::msg::kPaint, &bitmap, &optional), 1u) << "language back";

    ui::tema::useBuiltIn(); // a theme operation: new palette generation
    EXPECT_EQ (send (reaper::msg::kPaint, &bitmap, &optional), 1u) << "theme";

    // Both readings round to -3.0 at one decimal, so the first store changes the picture and the
    // second does not.
    processor.engine.publishedForTesting().appliedGainDb.store (-3.04);
    EXPECT_EQ (send (reaper::msg::kPaint, &bitmap, &optional), 1u) << "reading";
    processor.engine.publishedForTesting().appliedGainDb.store (-3.01); // same tenth: same picture
    EXPECT_EQ (send (reaper::msg::kPaint, &bitmap, &optional), 0u);

    // A dpi of 320 against the default 256 is a scale of 1.25. The pixel size stays at 240 x 64,
    // so scale alone must trigger the redraw.
    const auto atOtherScale = drawInfo (240, 64, 0, 0, reaper::kDrawInfoPaintOptional, 320);
    EXPECT_EQ (send (reaper::msg::kPaint, &bitmap, &atOtherScale), 1u) << "scale";

    bitmap.refill();
    EXPECT_EQ (send (reaper::msg::kPaint, &bitmap, &plain), 1u) << "a plain paint always draws";
    EXPECT_FALSE (bitmap.untouched());
}
