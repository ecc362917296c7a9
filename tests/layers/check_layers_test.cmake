# Runs the layer check on a small tree that crosses the line in every way it
# knows, and expects exactly those crossings, each at its file and line.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${TREE}
    "-DALLOWED=common/log/thread_user.cc|xqt/threading/thread.h;common/log/gone.cc|xqt/threading/thread.h"
    -P ${CHECK}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that crosses the line:\n${output}")
endif()

set(expected
  "common/utils/kernel.cc:3: includes <unistd.h>"
  "common/utils/kernel.cc:4: includes <linux/futex.h>"
  "common/utils/kernel.cc:5: includes <sys/file.h>"
  "common/utils/kernel.cc:6: includes \"core/net/url_impl.h\""
  "common/utils/kernel.cc:7: includes \"xqt/threading/thread.h\""
  "core/net/syscalls.h:4: includes <sys/syscall.h>"
  "platform/linux/up.cc:4: includes \"common/utils/ip_literal.h\""
  "platform/linux/up.cc:5: includes <xqt/log/logging.h>"
  "cmake/check_layers.cmake: the allowance \"common/log/gone.cc includes xqt/threading/thread.h\"")

# The reported lines, each cut after the include (or allowance) it names.
string(REPLACE ";" "," output_lines "${output}")
string(REPLACE "\n" ";" output_lines "${output_lines}")
set(reported "")
foreach(line IN LISTS output_lines)
  if(line MATCHES "^([^ ]+:[0-9]+: includes [<\"][^>\"]+[>\"])")
    list(APPEND reported "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^(cmake/check_layers.cmake: the allowance \"[^\"]+\")")
    list(APPEND reported "${CMAKE_MATCH_1}")
  endif()
endforeach()

if(NOT reported STREQUAL expected)
  string(REPLACE ";" "\n  " want "${expected}")
  string(REPLACE ";" "\n  " got "${reported}")
  message(FATAL_ERROR "expected the crossings\n  ${want}\ngot\n  ${got}\nfull output:\n${output}")
endif()
