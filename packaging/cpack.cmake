# The Debian package: `cpack -G DEB` (or plain `cpack`) in the build tree
# makes vorlane_<version>_<arch>.deb of what `cmake --install` installs,
# under /usr. A plain `cmake --install` keeps its own prefix.

# The version is the one of the top entry of the changelog, as in a Debian
# native package; a change of the changelog configures the build anew.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog vorlane_changelog_top LIMIT_COUNT 1)
if(NOT vorlane_changelog_top MATCHES "^vorlane \\(([0-9][0-9A-Za-z.+~]*)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is not \"vorlane (VERSION) ...\"")
endif()
set(VORLANE_PACKAGE_VERSION ${CMAKE_MATCH_1})
if(PROJECT_VERSION AND NOT PROJECT_VERSION STREQUAL VORLANE_PACKAGE_VERSION)
  message(WARNING "The project's version ${PROJECT_VERSION} is not the package's "
                  "${VORLANE_PACKAGE_VERSION}: add an entry at the top of packaging/changelog")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlane)
set(CPACK_PACKAGE_VERSION ${VORLANE_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "Quennel <${VORLANE_AUTHOR_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "file-request robot plug-in sending files as UU-encoded netmail")
# The long description as it is: CPack would escape the apostrophes of
# CPACK_PACKAGE_DESCRIPTION_FILE for its XML generators.
file(READ ${CMAKE_SOURCE_DIR}/packaging/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/packaging/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs stripped in the package; the build keeps its debug data.
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_PACKAGE_VERSION ${VORLANE_PACKAGE_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: computed by dpkg-shlibdeps from the libraries the programs use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# No source package: the repository is the source.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
