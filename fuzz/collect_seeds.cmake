# Builds the seed corpora from the inputs the tests already use, so the fuzz
# targets start from realistic answers, configurations and tool output.
#
#   cmake -D SOURCE_DIR=<source tree> -D OUT=<folder> -P collect_seeds.cmake
#
# OUT/json          every raw string literal of the tests and the service
#                   simulator that holds JSON (adjacent literals joined, as
#                   the compiler joins them), and the bundled rule-set files
# OUT/networksetup  what the tests' stand-in for the proxy tool prints
# OUT/deep          texts nested far deeper than any parser should follow
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR OUT)
  if(NOT ${var})
    message(FATAL_ERROR "collect_seeds.cmake needs -D ${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/json" "${OUT}/networksetup" "${OUT}/deep")

# Seeds are named by content, so the same literal in two tests is one seed.
function(write_seed pool text suffix)
  string(SHA1 hash "${text}")
  string(SUBSTRING "${hash}" 0 16 hash)
  file(WRITE "${OUT}/${pool}/${hash}${suffix}" "${text}")
endfunction()

function(write_if_json text)
  string(STRIP "${text}" stripped)
  string(SUBSTRING "${stripped}" 0 1 first)
  if(first STREQUAL "{" OR first STREQUAL "[")
    write_seed(json "${text}" ".json")
  endif()
endfunction()

# R"delim( ... )delim" literals; a literal followed only by white space and
# another raw literal continues it.
function(collect_raw_literals file)
  file(READ "${file}" rest)
  set(pending "")
  set(joining FALSE)
  while(TRUE)
    string(FIND "${rest}" "R\"" at)
    if(at EQUAL -1)
      break()
    endif()
    if(joining)
      # Only white space may lie between two joined literals.
      string(SUBSTRING "${rest}" 0 ${at} between)
      string(STRIP "${between}" between)
      if(NOT between STREQUAL "")
        write_if_json("${pending}")
        set(pending "")
      endif()
    endif()
    math(EXPR at "${at} + 2")
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(FIND "${rest}" "(" open)
    if(open EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${open} delim)
    if(open GREATER 16 OR delim MATCHES "[ \t\n\\\\\")]")
      set(joining FALSE)
      continue() # not a raw literal after all
    endif()
    math(EXPR open "${open} + 1")
    string(SUBSTRING "${rest}" ${open} -1 rest)
    string(FIND "${rest}" ")${delim}\"" close)
    if(close EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${close} body)
    string(LENGTH ")${delim}\"" closeLength)
    math(EXPR close "${close} + ${closeLength}")
    string(SUBSTRING "${rest}" ${close} -1 rest)
    string(APPEND pending "${body}")
    set(joining TRUE)
  endwhile()
  if(joining)
    write_if_json("${pending}")
  endif()
endfunction()

file(GLOB_RECURSE sources
  "${SOURCE_DIR}/tests/*.cpp" "${SOURCE_DIR}/tests/*.h"
  "${SOURCE_DIR}/devkit/service-sim/src/*.cpp")
foreach(file IN LISTS sources)
  collect_raw_literals("${file}")
endforeach()

file(GLOB ruleSets "${SOURCE_DIR}/assets/core/srs/*.srs")
file(COPY ${ruleSets} DESTINATION "${OUT}/json")

# The stand-in for the proxy tool prints what the real one does; run it
# through a few states: services listed, proxies off, a proxy set, an error.
set(tool "${SOURCE_DIR}/tests/fixtures/networksetup")
set(ENV{FAKE_NETWORKSETUP_STATE} "${OUT}/networksetup-state")
set(step 0)
foreach(call
    "-listallnetworkservices"
    "-getwebproxy|Wi-Fi"
    "-getautoproxyurl|Wi-Fi"
    "-getautoproxystate|Wi-Fi"
    "-setwebproxy|Wi-Fi|10.0.0.2|3128"
    "-getwebproxy|Wi-Fi"
    "-setautoproxyurl|Wi-Fi|http://wpad.example/proxy.pac"
    "-getautoproxyurl|Wi-Fi"
    "-getsocksfirewallproxy|No Such Service"
    "-getsecurewebproxy|Thunderbolt Bridge")
  string(REPLACE "|" ";" args "${call}")
  execute_process(COMMAND "${tool}" ${args} OUTPUT_VARIABLE printed ERROR_QUIET RESULT_VARIABLE ignored)
  if(NOT call MATCHES "^-set")
    math(EXPR step "${step} + 1")
    file(WRITE "${OUT}/networksetup/output-${step}.txt" "${printed}")
  endif()
endforeach()
file(REMOVE_RECURSE "${OUT}/networksetup-state")

# Unbalanced, as a stream cut short would be, and balanced inside a document
# whose members each parser reads (the envelope's "data", a proxy whose
# password is the credential placeholder): only a complete value reaches
# the code that copies or writes it out, one call per level.
string(REPEAT "[" 100000 open)
string(REPEAT "]" 100000 close)
file(WRITE "${OUT}/deep/nested-100000.json" "${open}")
file(WRITE "${OUT}/deep/document-nested-100000.json"
  "{\"code\":0,\"msg\":\"ok\",\"proxies\":[{\"type\":\"socks5\",\"password\":\"CORV_NODE_AUTH_TOKEN\"}],\"data\":${open}${close}}")
