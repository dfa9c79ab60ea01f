# Corvane.app, the macOS application bundle. Included from src/host only on
# macOS; on any other system this file changes nothing.
#
#   Corvane.app/Contents/
#     Info.plist                       bundle identifier com.corvane, LSUIElement false
#     MacOS/Corvane, MacOS/clash-rs    the program, and the core executable next to it
#                                      (ClashCoreConst.corePath)
#     Frameworks/libApp.dylib          the App library (rpath @executable_path/../Frameworks)
#     Frameworks/libclash_ffi.dylib    the core library: the third place the client looks
#     Resources/Corvane.icns           rendered from assets/images/app_icon.svg
#     Resources/corvane-helper.pkg     the helper installer (offered by the settings page):
#                                      src/helper/packaging/macos's launchd plist and
#                                      pre/postinstall scripts around the helper and a
#                                      root-owned copy of clash-rs
#
# Building it on a Mac (Xcode command-line tools; Qt 6.4+, QCoro 0.8,
# nlohmann-json, ICU, Boost and qrencode from Homebrew):
#   cmake -S . -B build-mac -G Ninja -DCMAKE_BUILD_TYPE=Release \
#         -DCMAKE_PREFIX_PATH="$(brew --prefix qt);$(brew --prefix qcoro6);$(brew --prefix icu4c)"
#   cmake --build build-mac --target Corvane
#   "$(brew --prefix qt)/bin/macdeployqt" build-mac/bin/Corvane.app -qmldir=src/app/ui
#   codesign --deep --options runtime --sign "Developer ID Application: …" build-mac/bin/Corvane.app
# The helper package is signed with productsign ("Developer ID Installer")
# before the bundle is signed, since signing seals Resources/.
if(NOT APPLE)
  return()
endif()

set(CORVANE_BUNDLE_CONTENTS $<TARGET_BUNDLE_CONTENT_DIR:Corvane>)

# The icon: an .iconset of the rendered PNGs (CorvaneIcons.cmake), then iconutil.
set(CORVANE_ICONSET ${CMAKE_CURRENT_BINARY_DIR}/Corvane.iconset)
set(CORVANE_ICNS ${CMAKE_CURRENT_BINARY_DIR}/Corvane.icns)
set(CORVANE_ICONSET_COMMANDS)
foreach(pair "16;16x16" "32;16x16@2x" "32;32x32" "64;32x32@2x" "128;128x128" "256;128x128@2x"
             "256;256x256" "512;256x256@2x" "512;512x512" "1024;512x512@2x")
  list(GET pair 0 size)
  list(GET pair 1 name)
  list(APPEND CORVANE_ICONSET_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E copy ${CORVANE_ICON_DIR}/${size}.png ${CORVANE_ICONSET}/icon_${name}.png)
endforeach()
add_custom_command(OUTPUT ${CORVANE_ICNS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_ICONSET}
  ${CORVANE_ICONSET_COMMANDS}
  COMMAND iconutil -c icns -o ${CORVANE_ICNS} ${CORVANE_ICONSET}
  DEPENDS ${CORVANE_ICON_FILES}
  COMMENT "Making Corvane.icns")
target_sources(Corvane PRIVATE ${CORVANE_ICNS})
set_source_files_properties(${CORVANE_ICNS} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)

set_target_properties(Corvane PROPERTIES
  MACOSX_BUNDLE TRUE
  MACOSX_BUNDLE_INFO_PLIST ${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in
  MACOSX_BUNDLE_GUI_IDENTIFIER com.corvane
  MACOSX_BUNDLE_BUNDLE_NAME Corvane
  MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
  MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
  MACOSX_BUNDLE_ICON_FILE Corvane.icns
  BUILD_RPATH "@executable_path/../Frameworks"
  INSTALL_RPATH "@executable_path/../Frameworks")
set_target_properties(App clash_ffi PROPERTIES INSTALL_NAME_DIR "@rpath")

# The libraries and the core executable, copied in after every link.
add_dependencies(Corvane App clash_ffi clash-rs)
add_custom_command(TARGET Corvane POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_BUNDLE_CONTENTS}/Frameworks
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:App> $<TARGET_FILE:clash_ffi>
          ${CORVANE_BUNDLE_CONTENTS}/Frameworks/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:clash-rs> ${CORVANE_BUNDLE_CONTENTS}/MacOS/
  COMMENT "Filling Corvane.app")

# corvane-helper.pkg: the helper, its launchd plist and a root-owned copy of
# the core, installed to / by pkgbuild with the preinstall and postinstall
# scripts of src/helper/packaging/macos.
if(EXISTS ${PROJECT_SOURCE_DIR}/src/helper/CMakeLists.txt AND NOT CORVANE_SKIP_HELPER)
  set(CORVANE_HELPER_PACKAGING ${PROJECT_SOURCE_DIR}/src/helper/packaging/macos)
  set(CORVANE_HELPER_ROOT ${CMAKE_CURRENT_BINARY_DIR}/helper-pkg-root)
  set(CORVANE_HELPER_PKG ${CMAKE_CURRENT_BINARY_DIR}/corvane-helper.pkg)
  add_custom_command(OUTPUT ${CORVANE_HELPER_PKG}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CORVANE_HELPER_ROOT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_HELPER_ROOT}/Library/LaunchDaemons
            ${CORVANE_HELPER_ROOT}/Library/PrivilegedHelperTools/com.corvane.helper.core
    COMMAND ${CMAKE_COMMAND} -E copy ${CORVANE_HELPER_PACKAGING}/com.corvane.helper.plist
            ${CORVANE_HELPER_ROOT}/Library/LaunchDaemons/com.corvane.helper.plist
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:corvane-helper>
            ${CORVANE_HELPER_ROOT}/Library/PrivilegedHelperTools/com.corvane.helper
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:clash-rs>
            ${CORVANE_HELPER_ROOT}/Library/PrivilegedHelperTools/com.corvane.helper.core/clash-rs
    COMMAND pkgbuild --root ${CORVANE_HELPER_ROOT} --scripts ${CORVANE_HELPER_PACKAGING}/scripts
            --identifier com.corvane.helper --version ${PROJECT_VERSION} --install-location /
            ${CORVANE_HELPER_PKG}
    DEPENDS corvane-helper clash-rs ${CORVANE_HELPER_PACKAGING}/com.corvane.helper.plist
            ${CORVANE_HELPER_PACKAGING}/scripts/preinstall ${CORVANE_HELPER_PACKAGING}/scripts/postinstall
    COMMENT "Building corvane-helper.pkg")
  add_custom_target(corvane_helper_pkg DEPENDS ${CORVANE_HELPER_PKG})
  add_dependencies(Corvane corvane_helper_pkg)
  add_custom_command(TARGET Corvane POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_BUNDLE_CONTENTS}/Resources
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANE_HELPER_PKG} ${CORVANE_BUNDLE_CONTENTS}/Resources/
    COMMENT "Adding corvane-helper.pkg to Corvane.app")
endif()

# `cmake --install` puts the finished bundle in /Applications (or the prefix).
install(TARGETS Corvane BUNDLE DESTINATION .)
