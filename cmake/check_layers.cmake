# The layer line, checked on the sources' #include lines:
#   - only platform/ calls the kernel: a file under common/ or core/ includes
#     none of the system-call headers below (headers of types and macros,
#     such as <sys/stat.h> for the mode bits libuv hands back, are fine);
#   - platform/ stands alone: it includes nothing from common/, core/ or the
#     public xqt/ headers;
#   - common/ sits under core/: it includes core's headers only where the
#     layout itself puts a core type under a common facility, each such
#     include named in XQT_LAYER_ALLOWED below.
# Every crossing is reported as "file:line: ..." and fails the run; so does
# an allowance that no longer matches an include.
#
#   cmake -DSOURCE_DIR=<tree> [-DALLOWED=<file|include;...>] -P check_layers.cmake

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: SOURCE_DIR is not set")
endif()

# "<file>|<include>" pairs, relative to SOURCE_DIR.
if(NOT DEFINED ALLOWED)
  set(ALLOWED
    # The log writes from a thread of its own, made by core's threading.
    "common/log/log_thread.h|xqt/threading/thread.h"
    # The futures' default executor runs on a looper thread.
    "common/future/default_executor.cc|xqt/threading/looper_thread.h"
    # The URL helpers take the URL apart with the network's URL type.
    "common/utils/url_helpers.cc|xqt/net/url.h"
    # The database reports its failures as analytics events, which the
    # layout keeps under core/analyser; this one file is where it does.
    "common/database/sqlite_report.cc|xqt/analyser/analytics.h")
endif()

# Headers whose point is to call the kernel directly.
set(syscall_headers_regex "^(linux/.*|asm/.*|sys/syscall\\.h|syscall\\.h|sys/file\\.h|unistd\\.h)$")
set(include_regex "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")

set(core_public "")
file(GLOB_RECURSE core_public_paths RELATIVE ${SOURCE_DIR}/core/include ${SOURCE_DIR}/core/include/*.h)
foreach(path IN LISTS core_public_paths)
  list(APPEND core_public "${path}")
endforeach()

set(problems "")
set(used_allowances "")

# Appends "<file>:<line>: <text>".
macro(report text)
  string(APPEND problems "${file}:${number}: ${text}\n")
endmacro()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/common/*.h ${SOURCE_DIR}/common/*.cc
  ${SOURCE_DIR}/core/*.h ${SOURCE_DIR}/core/*.cc
  ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cc)
list(SORT sources)

foreach(file IN LISTS sources)
  string(REGEX MATCH "^[a-z]+" layer "${file}")
  # One list element per line, so that the count is the line number: the
  # characters a list would read as separators or brackets are masked first.
  file(READ ${SOURCE_DIR}/${file} content)
  string(REPLACE "\\" "/" content "${content}")
  string(REPLACE ";" "," content "${content}")
  string(REPLACE "[" "(" content "${content}")
  string(REPLACE "]" ")" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "${include_regex}")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(header "${CMAKE_MATCH_2}")
    if(quote STREQUAL "<")
      set(shown "<${header}>")
    else()
      set(shown "\"${header}\"")
    endif()

    if(layer STREQUAL "platform")
      if(header MATCHES "^(common|core|xqt)/")
        report("includes ${shown}: platform/ includes nothing from common/, core/ or xqt/")
      endif()
      continue()
    endif()

    if(header MATCHES "${syscall_headers_regex}")
      report(
        "includes ${shown}: only platform/ calls the kernel; use or add a facility in platform/")
    endif()

    if(layer STREQUAL "common")
      set(reaches_core FALSE)
      if(header MATCHES "^core/")
        set(reaches_core TRUE)
      elseif(header MATCHES "^xqt/(.*)$")
        list(FIND core_public "${header}" index)
        if(index GREATER_EQUAL 0)
          set(reaches_core TRUE)
        endif()
      endif()
      if(reaches_core)
        list(FIND ALLOWED "${file}|${header}" allowed)
        if(allowed GREATER_EQUAL 0)
          list(APPEND used_allowances "${file}|${header}")
        else()
          report(
            "includes ${shown}: common/ sits under core/; move the code or name the include in cmake/check_layers.cmake with its reason")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

foreach(allowance IN LISTS ALLOWED)
  list(FIND used_allowances "${allowance}" index)
  if(index LESS 0)
    string(REPLACE "|" " includes " shown "${allowance}")
    string(APPEND problems "cmake/check_layers.cmake: the allowance \"${shown}\" matches no include; remove it\n")
  endif()
endforeach()

if(problems)
  message("${problems}")
  message(FATAL_ERROR "the layer line is crossed (see above)")
endif()
list(LENGTH sources count)
message(STATUS "layer line holds in ${count} files")
