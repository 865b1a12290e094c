# SPDX-License-Identifier: MIT
# Installing, and the Debian package: `make package` makes the files below with
# scripts/package-files.sh, then CPack puts them into BUILD/package/modflash_VERSION_ARCH.deb.
# dpkg-shlibdeps finds the libraries the programs link; only what they load or run without
# linking is named here.
include(GNUInstallDirs)

set(MODFLASH_MAINTAINER "modflash developers <maintainers@modflash.invalid>"
    CACHE STRING "The package's maintainer, as Debian's control file writes it")

install(TARGETS modflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The simulated module is built with the tests; a build without them packages the program alone.
if(TARGET modflash-module-sim)
  install(TARGETS modflash-module-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/modflash.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/modflash.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(MODFLASH_PACKAGE_FILES ${PROJECT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${MODFLASH_PACKAGE_FILES}/man)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${MODFLASH_PACKAGE_FILES}/changelog @ONLY)
install(DIRECTORY ${MODFLASH_PACKAGE_FILES}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        FILES_MATCHING PATTERN "*.1.gz")
set(MODFLASH_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/modflash)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${MODFLASH_DOC_DIR})
install(FILES ${MODFLASH_PACKAGE_FILES}/changelog.gz DESTINATION ${MODFLASH_DOC_DIR} OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME modflash)
set(CPACK_PACKAGE_VENDOR "the modflash developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MODFLASH_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "firmware update tool for networked modules
modflash updates the firmware of networked modules at a bench: it drives the
module's boot loader over its serial console, finds a free temporary IPv4
address for it by ICMP echo, and serves the firmware from its own TFTP server,
module after module. It has a window for bench operators and a command line
for production lines, and comes with a simulated module for trying it out.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's platform plugins are loaded, not linked; postinst runs setcap.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
