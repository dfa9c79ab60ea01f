# The Debian package, through CPack: `scripts/package` builds it, or
# `cpack -G DEB` in a build folder. The shared-library dependencies are
# worked out from Debian's packages by dpkg-shlibdeps (dpkg-dev); what it
# cannot see (QML modules, Qt plug-ins loaded at run time) is listed here.
if(APPLE)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN client: connect to Corvane with one button")
# Debian's control format keeps description lines under 80 characters; CPack
# writes each line of this text as it is.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Corvane signs in to a Corvane VPN subscription, lists the service's"
  "servers by country with their latency and connects with one button,"
  "pointing the desktop's proxy settings (GNOME or KDE Plasma) at its local"
  "proxy while connected. The privileged helper (for TUN mode) is installed"
  "as a systemd unit, disabled.")
set(CPACK_PACKAGE_CONTACT "Corvane <support@corvane.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build folder.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.corvane.com)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libApp is private to the package (lib/corvane), so dpkg-shlibdeps is told
# where to find it rather than looking for a package that provides it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
if(TARGET corvane_websignin)
  # The web sign-in window's QML (its library's own needs come from shlibdeps).
  set(CORVANE_DEB_WEB_DEPENDS ", qml6-module-qtwebengine")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, qml6-module-qtquick-shapes, qt6-qpa-plugins, libqt6svg6${CORVANE_DEB_WEB_DEPENDS}")
# Recommended: real glyphs for every interface language. Suggested: the
# desktops' proxy tools (gsettings, kreadconfig5/kwriteconfig5), which those
# desktops bring themselves.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libglib2.0-bin, libkf5config-bin")
# Our own maintainer scripts: they tell systemd about the helper's unit. They
# also keep CPack from writing its own, which call ldconfig for any library
# under lib/ - ours are private to lib/corvane, outside the linker's path.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/linux/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/linux/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/linux/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
