#pragma once

#include "common/Instance.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace olvo::fuzz
{
/** Once per process, before anything reads HOME or needs a message thread: a
    temporary home folder (so no real user settings or themes are touched) and
    the framework's message manager, which processors need. Never shut down:
    libFuzzer may end the process from any point. */
void initialiseOnce();

/** Runs the messages the product posted (asynchronous updates), as a host's
    message loop would between two calls. */
using common::dispatchPendingMessages;

/** The input as the text a host or a text box hands over: the bytes as
    UTF-8 when they are well-formed, otherwise one character per byte
    (Latin-1). A juce::String must never hold broken UTF-8 (the framework
    then reads past its end), so outside bytes always become text through a
    conversion like these. */
juce::String textOf (const std::uint8_t* data, std::size_t size);

/** Reports a broken invariant and aborts, so libFuzzer keeps the input. */
[[noreturn]] void fail (const char* file, int line, const char* condition, const juce::String& detail = {});
} // namespace olvo::fuzz

#define OLVO_FUZZ_CHECK(condition, ...) \
    ((condition) ? (void) 0 : ::olvo::fuzz::fail (__FILE__, __LINE__, #condition __VA_OPT__(, ) __VA_ARGS__))
