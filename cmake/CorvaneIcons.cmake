# The application icon as PNGs at the standard sizes, rendered at build time
# from our own artwork (assets/images/app_icon.svg) by a small QtSvg tool, so
# no outside image converter is needed. Used by the Linux install rules
# (hicolor theme) and the macOS bundle (.icns).
find_package(Qt6 REQUIRED COMPONENTS Gui Svg)

set(CORVANE_ICON_SOURCE ${PROJECT_SOURCE_DIR}/assets/images/app_icon.svg)
set(CORVANE_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
# hicolor's sizes, and 1024 for the macOS icon set's largest entry.
set(CORVANE_ICON_SIZES 16 24 32 48 64 128 256 512 1024)

add_executable(corvane-icon-renderer ${PROJECT_SOURCE_DIR}/devkit/icons/render_icons.cpp)
target_link_libraries(corvane-icon-renderer PRIVATE Qt6::Gui Qt6::Svg)

set(CORVANE_ICON_FILES)
foreach(size ${CORVANE_ICON_SIZES})
  list(APPEND CORVANE_ICON_FILES ${CORVANE_ICON_DIR}/${size}.png)
endforeach()
add_custom_command(OUTPUT ${CORVANE_ICON_FILES}
  COMMAND corvane-icon-renderer ${CORVANE_ICON_SOURCE} ${CORVANE_ICON_DIR} ${CORVANE_ICON_SIZES}
  DEPENDS corvane-icon-renderer ${CORVANE_ICON_SOURCE}
  COMMENT "Rendering the application icon")
add_custom_target(corvane_icons ALL DEPENDS ${CORVANE_ICON_FILES})
