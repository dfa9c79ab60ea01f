# Fails when a file of the App library includes a header from a higher
# layer. Run as: cmake -DAPP_DIR=<src/app> -P check_layers.cmake
#
# Lowest first; a folder may include its own and any lower layer.
set(LAYERS
  "common l10n"
  "model bean"
  "platform"
  "http"
  "utils channel"
  "services"
  "controller"
  "ui"
  "main")

if(NOT APP_DIR)
  message(FATAL_ERROR "APP_DIR is not set")
endif()

set(rank 0)
foreach(layer IN LISTS LAYERS)
  string(REPLACE " " ";" folders "${layer}")
  foreach(folder IN LISTS folders)
    set(RANK_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB_RECURSE sources RELATIVE ${APP_DIR} ${APP_DIR}/*.h ${APP_DIR}/*.cpp)
set(violations "")
set(checked 0)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT DEFINED RANK_${folder})
    string(APPEND violations "\n  ${source}: folder '${folder}' has no layer")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${APP_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" target "${header}")
    if(NOT DEFINED RANK_${target})
      continue() # not one of ours (a generated or third-party header)
    endif()
    if(RANK_${target} GREATER RANK_${folder})
      string(APPEND violations "\n  ${source} includes ${header} (${folder} is below ${target})")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found under ${APP_DIR}")
endif()
if(violations)
  message(FATAL_ERROR "Includes that point up the layers:${violations}")
endif()
message(STATUS "layers: ${checked} files, every include points down")
