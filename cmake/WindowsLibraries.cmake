# The image and codec libraries of a Windows build, linked statically from
# the prefix tools/windows.sh builds them into (OLVO_WINDOWS_PREFIX). On
# Linux, pkg-config finds the system's; Debian's JUCE links libpng and
# libjpeg itself there but not on Windows, so this target carries them too.
# The target has the name the pkg-config one has, so that everything
# linking the codecs is the same on both systems.
set(OLVO_WINDOWS_LIBRARIES
    # Static archives resolve in order: each before what it uses.
    FLAC vorbisfile vorbisenc vorbis ogg png16 jpeg z)
set(OLVO_WINDOWS_ARCHIVES "")
foreach(library IN LISTS OLVO_WINDOWS_LIBRARIES)
    set(archive "${OLVO_WINDOWS_PREFIX}/lib/lib${library}.a")
    if(NOT EXISTS "${archive}")
        message(FATAL_ERROR "${archive} is missing: build for Windows with tools/windows.sh")
    endif()
    list(APPEND OLVO_WINDOWS_ARCHIVES "${archive}")
endforeach()

add_library(PkgConfig::OLVO_CODECS INTERFACE IMPORTED)
target_include_directories(PkgConfig::OLVO_CODECS INTERFACE "${OLVO_WINDOWS_PREFIX}/include")
target_compile_definitions(PkgConfig::OLVO_CODECS INTERFACE FLAC__NO_DLL)
target_link_libraries(PkgConfig::OLVO_CODECS INTERFACE ${OLVO_WINDOWS_ARCHIVES})
