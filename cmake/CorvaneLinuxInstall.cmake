# Where an installed Corvane lives on Linux (prefix /usr in the .deb):
#   lib/corvane/      Corvane, libApp.so, libclash_ffi.so, clash-rs,
#                     corvane-helper (and libcorvane_websignin.so) side by side: the client finds the core
#                     library and executable next to itself, and
#                     the helper's systemd unit names this folder
#   bin/corvane       a link to lib/corvane/Corvane
#   lib/systemd/system/corvane-helper.service   installed, not enabled
#   share/applications, share/icons/hicolor, share/metainfo
#   share/doc/corvane  copyright (machine-readable) and changelog.gz
#   share/man/man1/corvane.1.gz
# Only root can write any of it, which the helper requires of its core.
# The macOS bundle has its own layout (CorvaneMacBundle.cmake).
if(APPLE)
  return()
endif()
include(GNUInstallDirs)

set(CORVANE_INSTALL_DIR lib/corvane)
# The program finds libApp next to itself wherever the folder is unpacked
# (the package check runs it from a temporary root).
set_target_properties(Corvane App PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS Corvane clash-rs RUNTIME DESTINATION ${CORVANE_INSTALL_DIR})
install(TARGETS App clash_ffi LIBRARY DESTINATION ${CORVANE_INSTALL_DIR})
# The web sign-in window's library, opened from beside the program at the
# first Google or Apple sign-in (built only where Qt WebEngine is found).
if(TARGET corvane_websignin)
  install(TARGETS corvane_websignin LIBRARY DESTINATION ${CORVANE_INSTALL_DIR})
endif()
if(TARGET corvane-helper)
  install(TARGETS corvane-helper RUNTIME DESTINATION ${CORVANE_INSTALL_DIR})
  # Left disabled: it runs as root and needs the allowed user set first
  # (see the unit's header); `systemctl enable --now corvane-helper` then.
  install(FILES ${PROJECT_SOURCE_DIR}/src/helper/packaging/linux/corvane-helper.service
    DESTINATION lib/systemd/system)
endif()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../${CORVANE_INSTALL_DIR}/Corvane ${CMAKE_BINARY_DIR}/packaging/corvane SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/corvane DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CORVANE_APP_ID com.corvane.Corvane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${CORVANE_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
string(TIMESTAMP CORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${CORVANE_APP_ID}.metainfo.xml
  ${CMAKE_BINARY_DIR}/packaging/${CORVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${CORVANE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(size ${CORVANE_ICON_SIZES})
  if(size LESS_EQUAL 512)
    install(FILES ${CORVANE_ICON_DIR}/${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME ${CORVANE_APP_ID}.png)
  endif()
endforeach()
install(FILES ${CORVANE_ICON_SOURCE}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${CORVANE_APP_ID}.svg)

# What Debian asks of every package: the copyright file and the changelog
# in share/doc/<package>, and a manual page for each command in bin. Both
# compressed files are made without a name or time stamp (gzip -n) and
# with maximum compression, so the same sources give the same package.
set(CORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/corvane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/debian/copyright DESTINATION ${CORVANE_DOC_DIR})
string(TIMESTAMP CORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
find_program(CORVANE_GZIP gzip REQUIRED)
foreach(doc changelog corvane.1)
  if(doc STREQUAL "changelog")
    set(doc_source ${CMAKE_BINARY_DIR}/packaging/changelog)
  else()
    set(doc_source ${PROJECT_SOURCE_DIR}/packaging/linux/${doc})
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${doc}.gz
    COMMAND ${CORVANE_GZIP} -9nc ${doc_source} > ${CMAKE_BINARY_DIR}/packaging/${doc}.gz
    DEPENDS ${doc_source}
    VERBATIM)
  list(APPEND CORVANE_COMPRESSED_DOCS ${CMAKE_BINARY_DIR}/packaging/${doc}.gz)
endforeach()
add_custom_target(corvane_package_docs ALL DEPENDS ${CORVANE_COMPRESSED_DOCS})
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CORVANE_DOC_DIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/corvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
