#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace ov::lv2
{
/** JUCE itself and the thread its messages run on, shared by every Olvo
    instance in the host process and torn down with the last.

    An LV2 host gives a plug-in no message loop. Until a plug-in window is
    open, a thread of our own runs JUCE's: it carries the processor's role
    and pair updates, its timers and the drawing of the mixer-strip picture.
    While a window is open its host calls the window's idle function on its
    own interface thread, and that thread runs JUCE's messages instead (see
    HostDrivenMessages), so the editor lives on the thread that embeds it. */
class MessageThread
{
public:
    MessageThread();
    ~MessageThread();

    /** Runs `function` on the thread that runs JUCE's messages and waits for
        it; at once when the caller is that thread. */
    void call (const std::function<void()>& function);

private:
    friend class HostDrivenMessages;
    void start();
    void stop();

    class Loop;
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    std::unique_ptr<Loop> loop;
};

/** Held by each open plug-in window: the host's interface thread runs JUCE's
    messages (pump() from the idle callback) while at least one is alive; our
    own thread takes over again when the last one goes. Construct and destroy
    on the host's interface thread. */
class HostDrivenMessages
{
public:
    HostDrivenMessages();
    ~HostDrivenMessages();

    /** Runs every JUCE message waiting now; never blocks. */
    void pump();

private:
    class Handover;
    juce::SharedResourcePointer<Handover> handover;
};
} // namespace ov::lv2
