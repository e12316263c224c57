# Installation of the two programs and the Debian package built from it (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS vorlin vorlin-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# `cpack` installs what is built; it must not start a build of the whole tree (tests and
# benchmarks included) first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME vorlin)
set(CPACK_PACKAGE_VENDOR "Vorlin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converter for QuickTime movies, desktop program and batch command")
set(CPACK_PACKAGE_DESCRIPTION
    "Converts QuickTime movies (*.mov, *.qt) to MP4/H.264, MPEG, AVI, WMV, DV and audio formats, with trim, crop, watermarks and a preview. The batch command vorlin-convert converts without a window.")
set(CPACK_PACKAGE_CONTACT "Vorlin developers <vorlin@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The library packages come from dpkg-shlibdeps; the Qt platform plugins are loaded at run
# time, so no linker dependency names them (vorlin-convert runs on the offscreen one).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)
