# JUCE's VST3 wrapper, mended where it breaks the audio thread's rules.
#
# JUCE 7's VST3 wrapper remaps the host's channel buffers on every process
# call (ClientBufferMapperData::setUpInputChannels in juce_VST3Common.h), and
# there it copies each input bus's channel mapping by value: the copy holds a
# std::vector, so every call allocates and frees on the audio thread, before
# our processor runs. Binding the mapping by reference is the whole fix.
#
# The installed JUCE stays untouched: the header is copied into the build
# tree with the fix, and the VST3 format target finds that copy first (the
# wrapper includes it as <juce_audio_processors/format_types/...>). The same
# works for every platform the wrapper is built for. A JUCE whose header no
# longer has the copy needs nothing; one whose code around it changed fails
# here, so that the fix is looked at again rather than silently lost.
function(olvo_mend_juce_vst3_wrapper target)
    set(relative "juce_audio_processors/format_types/juce_VST3Common.h")
    set(original "${JUCE_MODULES_DIR}/${relative}")
    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "JUCE's ${relative} is not at ${original}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

    file(READ "${original}" text)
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
    set(overlay "${CMAKE_BINARY_DIR}/juce-mended")
    set(copy "${overlay}/${relative}")
    set(written "")
    if(EXISTS "${copy}")
        file(READ "${copy}" written)
    endif()
    if(NOT written STREQUAL text) # rewritten only when it changes, or the wrapper recompiles
        file(WRITE "${copy}" "${text}")
    endif()
    target_include_directories(${target} BEFORE PRIVATE "${overlay}")
endfunction()
