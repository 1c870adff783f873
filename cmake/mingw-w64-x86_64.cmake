# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads:
# std::thread and std::mutex need them). tools/windows.sh passes
# OLVO_WINDOWS_PREFIX, the folder the third-party libraries are installed to.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OLVO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OLVO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OLVO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${OLVO_MINGW}-windres)
# The -gcc- wrappers understand the objects of link-time optimisation too.
set(CMAKE_AR ${OLVO_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${OLVO_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers only from the libraries built for Windows (and the
# compiler's own); packages (JUCE's CMake files) from the host as well.
if(OLVO_WINDOWS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${OLVO_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# GCC does not align the Windows stack to 32 bytes, yet may spill AVX
# registers there with aligned moves (GCC bug 54412): the assembler makes
# every such move an unaligned one, which costs nothing on processors with AVX.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Fully static: a Windows user has none of the compiler's or the libraries' DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
