#pragma once

// Link status codes: what an AFTER finds on its pair, published by the AFTER
// engine and shown wherever the link shows (editor, compact views, LV2 read-out).
namespace ov
{
inline constexpr int kLinked = 0;            // one BEFORE on the pair, same rate, stream advancing
inline constexpr int kLinkNoBefore = 1;      // slot never allocated or no writer; also the initial value
inline constexpr int kLinkStalled = 2;       // a BEFORE holds the slot but has not written for 0.5 s of AFTER audio
inline constexpr int kLinkDuplicate = 3;     // more than one BEFORE on the pair
inline constexpr int kLinkRateMismatch = 4;  // BEFORE runs at another sample rate
inline constexpr int kLinkLayoutMismatch = 5; // BEFORE has another channel layout (either side multichannel)
inline constexpr int kLinkStatusCount = 6;
} // namespace ov
