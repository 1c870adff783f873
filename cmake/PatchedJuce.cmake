# JUCE's VST3 wrapper, mended where it breaks the audio thread's rules.
#
# The installed JUCE stays untouched: the files are copied into the build
# tree with the fix, and the VST3 format target compiles and includes those
# copies instead. The same works for every platform the wrapper is built for.
# Each fix is made by replacing one exact piece of JUCE's code; when that
# code changed, the configure fails here, so that the fix is looked at again
# rather than silently lost.
function(olvo_mend_juce_vst3_wrapper target)
    set(overlay "${CMAKE_BINARY_DIR}/juce-mended")
    _olvo_mend_channel_mapping(${target} "${overlay}")
    _olvo_defer_parameter_listeners("${overlay}")
endfunction()

# JUCE 7's VST3 wrapper remaps the host's channel buffers on every process
# call (ClientBufferMapperData::setUpInputChannels in juce_VST3Common.h), and
# there it copies each input bus's channel mapping by value: the copy holds a
# std::vector, so every call allocates and frees on the audio thread, before
# our processor runs. Binding the mapping by reference is the whole fix.
# The wrapper includes the header as <juce_audio_processors/...>, so the
# format target finds the copy first. A JUCE whose header no longer has the
# copy needs nothing.
function(_olvo_mend_channel_mapping target overlay)
    set(relative "juce_audio_processors/format_types/juce_VST3Common.h")
    _olvo_read_juce_file("${relative}" text)

    set(copying "const auto mapping = map[busIndex];")
    set(referring "const auto& mapping = map[busIndex];")

    string(FIND "${text}" "${copying}" at)
    if(at EQUAL -1)
        string(FIND "${text}" "${referring}" mended)
        if(mended EQUAL -1)
            message(FATAL_ERROR "JUCE's ${relative} changed: check how setUpInputChannels takes each bus's mapping")
        endif()
        return()
    endif()

    string(REPLACE "${copying}" "${referring}" text "${text}")
    _olvo_write_if_changed("${overlay}/${relative}" "${text}")
    target_include_directories(${target} BEFORE PRIVATE "${overlay}")
endfunction()

# Host automation reaches the wrapper on the audio thread, with the process
# call (processParameterChanges). JUCE 7 sets each changed parameter with
# setValueNotifyingHost there, which tells every listener of the parameter
# at once, on the audio thread: the parameter's and the value tree's listener
# locks, the edit controller, the editor's attachments and our processor's
# own role and pair handling, some of which allocate. The fix sets the value
# alone on the audio thread (the processor reads its parameters from the
# parameter objects, so the change is heard in the same block) and tells the
# listeners from the message thread, every 30 ms and before a state is
# saved. The guard JUCE sets around its own notification
# (inParameterChangedCallback) is set around the deferred one too: it keeps
# the edit controller from sending the host's own change back to it as an
# edit.
#
# The wrapper is compiled from juce_audio_plugin_client_VST3.cpp, which
# includes "VST3/juce_VST3_Wrapper.cpp": both are copied side by side, the
# wrapper's own relative includes are pointed back at the installed module,
# and the format's interface target compiles the copy.
function(_olvo_defer_parameter_listeners overlay)
    set(client "juce_audio_plugin_client")
    set(unit "${client}/juce_audio_plugin_client_VST3.cpp")
    set(wrapper "${client}/VST3/juce_VST3_Wrapper.cpp")
    _olvo_read_juce_file("${unit}" unitText)
    _olvo_read_juce_file("${wrapper}" text)

    _olvo_replace_once(text "${wrapper}" "#include \"../utility/" "#include \"${JUCE_MODULES_DIR}/${client}/utility/" ALL)

    _olvo_replace_once(text "${wrapper}" "class JuceVST3Component : public Vst::IComponent," [==[
//==============================================================================
/*  Olvo's mend (see cmake/PatchedJuce.cmake in its sources): host automation
    sets a parameter's value on the audio thread, and its listeners are told
    later, on the message thread, with the host-echo guard set as JUCE sets it
    around its own notification.
*/
class DeferredParameterListeners  : private Timer
{
public:
    explicit DeferredParameterListeners (JuceAudioProcessor& p)
        : processor (p), due ((size_t) p.getParamIDs().size())
    {
        startTimer (30);
    }

    ~DeferredParameterListeners() override
    {
        // The timer calls back on the message thread, and this may be another.
        const MessageManagerLock lock;
        stopTimer();
    }

    /** [audio] No lock, no allocation. */
    void setValue (Vst::ParamID id, AudioProcessorParameter& param, float newValue)
    {
        if (param.getValue() == newValue)
            return;

        param.setValue (newValue);

        if (const auto index = processor.findCacheIndexForParamID (id); index >= 0)
            due.set ((size_t) index, 1);
    }

    /** [message, or a state-saving thread] Tells the listeners of every
        parameter set since the last call. */
    void notifyListeners()
    {
        due.ifSet ([this] (size_t index, uint32_t)
        {
            if (auto* param = processor.getParamForVSTParamID (processor.getParamIDs()[(int) index]))
            {
                const InParameterChangedCallbackSetter hostEchoGuard { inParameterChangedCallback };
                param->sendValueChangedMessageToListeners (param->getValue());
            }
        });
    }

private:
    void timerCallback() override { notifyListeners(); }

    JuceAudioProcessor& processor;
    FlagCache<1> due;
};

class JuceVST3Component : public Vst::IComponent,]==])

    _olvo_replace_once(text "${wrapper}"
        "comPluginInstance = VSTComSmartPtr<JuceAudioProcessor> { new JuceAudioProcessor (pluginInstance) };"
        [==[comPluginInstance = VSTComSmartPtr<JuceAudioProcessor> { new JuceAudioProcessor (pluginInstance) };
        deferredListeners = std::make_unique<DeferredParameterListeners> (*comPluginInstance);]==])

    # Declared after comPluginInstance: destroyed before the parameters are.
    _olvo_replace_once(text "${wrapper}" "    MidiBuffer midiBuffer;\n" [==[
    std::unique_ptr<DeferredParameterListeners> deferredListeners; // Olvo's mend
    MidiBuffer midiBuffer;
]==])

    _olvo_replace_once(text "${wrapper}"
        "setValueAndNotifyIfChanged (*param, (float) change->value);"
        "deferredListeners->setValue (vstParamID, *param, (float) change->value);")

    _olvo_replace_once(text "${wrapper}" "        MemoryBlock mem;\n        getStateInformation (mem);" [==[
        deferredListeners->notifyListeners(); // Olvo's mend: the state holds what the host set last
        MemoryBlock mem;
        getStateInformation (mem);]==])

    _olvo_write_if_changed("${overlay}/${wrapper}" "${text}")
    _olvo_write_if_changed("${overlay}/${unit}" "${unitText}")

    set(library juce_audio_plugin_client_VST3)
    get_target_property(sources ${library} INTERFACE_SOURCES)
    set(mended "")
    set(found FALSE)
    foreach(source IN LISTS sources)
        if(source MATCHES "/${unit}$")
            set(source "${overlay}/${unit}")
            set(found TRUE)
        endif()
        list(APPEND mended "${source}")
    endforeach()
    if(NOT found)
        message(FATAL_ERROR "JUCE's ${library} no longer compiles ${unit}: check how the VST3 wrapper is built")
    endif()
    set_target_properties(${library} PROPERTIES INTERFACE_SOURCES "${mended}")
endfunction()

function(_olvo_read_juce_file relative out)
    set(original "${JUCE_MODULES_DIR}/${relative}")
    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "JUCE's ${relative} is not at ${original}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")
    file(READ "${original}" text)
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Replaces a piece of JUCE's code that must occur exactly once (with ALL, at
# least once); anything else means JUCE changed there.
function(_olvo_replace_once var where old new)
    string(FIND "${${var}}" "${old}" first)
    string(FIND "${${var}}" "${old}" last REVERSE)
    if(first EQUAL -1 OR (NOT first EQUAL last AND NOT "${ARGN}" STREQUAL "ALL"))
        message(FATAL_ERROR "JUCE's ${where} changed where Olvo mends it: no single \"${old}\"")
    endif()
    string(REPLACE "${old}" "${new}" result "${${var}}")
    set(${var} "${result}" PARENT_SCOPE)
endfunction()

# Rewritten only when it changes, or the wrapper recompiles at every configure.
function(_olvo_write_if_changed path text)
    set(written "")
    if(EXISTS "${path}")
        file(READ "${path}" written)
    endif()
    if(NOT written STREQUAL text)
        file(WRITE "${path}" "${text}")
    endif()
endfunction()
