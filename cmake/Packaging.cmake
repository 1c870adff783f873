# Installation and the Debian package.
#
#   cmake --install build [--prefix DIR]      the plug-ins, olvo-compare and their documents
#   (cd build && cpack -G DEB)                olvo_<version>_<arch>.deb, installed under /usr
#
# Installing never builds: build the plug-ins and olvo-compare first
# (tools/package.sh does both steps).
include(GNUInstallDirs)

# Where Linux hosts look for system-wide plug-ins: <prefix>/lib/vst3 and
# <prefix>/lib/lv2, never a multiarch library folder, which VST3 hosts do not search.
set(OLVO_INSTALL_VST3_DIR "lib/vst3" CACHE STRING "Folder under the prefix for the VST3 bundle")
set(OLVO_INSTALL_LV2_DIR "lib/lv2" CACHE STRING "Folder under the prefix for the LV2 bundle")
set(OLVO_INSTALL_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/olvo") # the package's name, not the project's

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# The VST3 bundle: its binary as a target (so that install/strip and CPack
# strip it), in the bundle's own folder layout.
get_target_property(OLVO_VST3_BUNDLE_NAME Olvo JUCE_PRODUCT_NAME)
install(TARGETS Olvo_VST3
        LIBRARY DESTINATION "${OLVO_INSTALL_VST3_DIR}/${OLVO_VST3_BUNDLE_NAME}.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux")

# The LV2 bundle: the binary, and the turtle olvo_lv2_turtle wrote next to it.
get_filename_component(OLVO_LV2_BUNDLE_NAME "${OLVO_LV2_BUNDLE}" NAME)
install(TARGETS Olvo_LV2 LIBRARY DESTINATION "${OLVO_INSTALL_LV2_DIR}/${OLVO_LV2_BUNDLE_NAME}")
install(DIRECTORY "${OLVO_LV2_BUNDLE}/" DESTINATION "${OLVO_INSTALL_LV2_DIR}/${OLVO_LV2_BUNDLE_NAME}"
        FILES_MATCHING PATTERN "*.ttl")

install(TARGETS olvo-compare RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# olvo-compare's manual page, compressed as Debian keeps them.
configure_file(packaging/olvo-compare.1.in olvo-compare.1 @ONLY)
add_custom_command(OUTPUT olvo-compare.1.gz
                   COMMAND gzip -9 -n -c olvo-compare.1 > olvo-compare.1.gz
                   DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/olvo-compare.1"
                   VERBATIM)
add_custom_target(olvo_manual ALL DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/olvo-compare.1.gz")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/olvo-compare.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

install(FILES packaging/copyright DESTINATION "${OLVO_INSTALL_DOC_DIR}")
install(FILES packaging/com.calderovento.olvo.metainfo.xml DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/metainfo")

# ---------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME olvo)
set(CPACK_PACKAGE_VENDOR Calderovento)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Calderovento" CACHE STRING "The package's Maintainer field")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "loudness-matched before/after comparison of an effect chain")
set(CPACK_PACKAGE_DESCRIPTION
    "Olvo lets a mix or mastering engineer judge an effect chain by ear without
being fooled by loudness. One instance goes at the start of a track's chain
(BEFORE), one at its end (AFTER): AFTER measures both after ITU-R BS.1770,
finds the chain's delay and polarity, and plays the chain's output
level-matched to its input, the aligned input, or their difference.
.
This package holds the VST3 and LV2 plug-ins and olvo-compare, which runs a
BEFORE and an AFTER over rendered files or hosted plug-ins.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/COPYING")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # olvo_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the binaries link: found by dpkg-shlibdeps. JUCE opens X11's
# libraries itself when a window is shown, so those are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxrender1, fonts-dejavu-core | fonts-freefont-ttf")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ardour | carla | qtractor")

include(CPack)

# The package as a user gets it, made from this build (tests/package).
if(OLVO_BUILD_TESTS)
    add_test(NAME OlvoPackage.Deb
             COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/package/check_deb.sh"
                     "${CMAKE_BINARY_DIR}" "${PROJECT_VERSION}" "${OLVO_LV2_URI}")
    set_tests_properties(OlvoPackage.Deb PROPERTIES TIMEOUT 300)
endif()
