/*
 * Moves JUCE's message loop between a thread of its own and the host's interface thread.
 * MessageThread starts the loop when constructed; the first HostDrivenMessages creates the shared
 * Handover, which stops it and claims the message role for the calling thread, and the last one to
 * go starts it again. In between, messages run only when pump() is called.
 */
#include "host/lv2/MessageThread.h"

namespace juce
{
// JUCE's message pump step on Linux (juce_linux_Messaging.cpp), as its own plug-in wrappers use it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace ov::lv2
{
class MessageThread::Loop final : public juce::Thread
{
public:
    Loop() : juce::Thread ("Olvo messages") {}

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        running.signal();

        // Blocks until a message or a window event arrives.
        while (! threadShouldExit())
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    // Signalled once the loop's thread holds the message role; start() waits for it, for ten
    // seconds at most.
    juce::WaitableEvent running;
};

MessageThread::MessageThread()
{
    start();
}

MessageThread::~MessageThread()
{
    stop();
}

void MessageThread::start()
{
    if (loop != nullptr)
        return;

    loop = std::make_unique<Loop>();
    loop->startThread();
    loop->running.wait (10000);
}

void MessageThread::stop()
{
    if (loop == nullptr)
        return;

    // The exit flag is set before the waking message. The other way round, the loop could handle
    // the message, find no flag and block again.
    loop->signalThreadShouldExit();
    juce::MessageManager::callAsync ([] {}); // wakes the blocking dispatch
    loop->stopThread (4000);
    loop.reset();
}

void MessageThread::call (const std::function<void()>& function)
{
    auto* messages = juce::MessageManager::getInstance();

    if (messages->isThisTheMessageThread())
    {
        function();
        return;
    }

    // This waits for the function to finish, so passing the address of the caller's object is
    // enough.
    messages->callFunctionOnMessageThread ([] (void* f) -> void*
                                           {
                                               (*static_cast<const std::function<void()>*> (f))();
                                               return nullptr;
                                           },
                                           const_cast<std::function<void()>*> (&function));
}

//==============================================================================
class HostDrivenMessages::Handover
{
public:
    Handover()
    {
        // The old loop has to end before this thread claims the role, or two threads would
        // dispatch messages.
        shared->stop();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    ~Handover() { shared->start(); }

private:
    juce::SharedResourcePointer<MessageThread> shared;
};

HostDrivenMessages::HostDrivenMessages() = default;
HostDrivenMessages::~HostDrivenMessages() = default;

void HostDrivenMessages::pump()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace ov::lv2
