# The shared library carries its own SQLCipher engine: it needs no system
# libsqlite3 (whose symbols are the same) and hands no sqlite3_ name to the
# application, so one loaded beside it cannot be mixed up with it.
#
#   cmake -DLIBRARY=<libxqtbase.so> -P engine_linkage_check.cmake
find_program(READELF readelf REQUIRED)
find_program(NM nm REQUIRED)
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
if(dynamic MATCHES "libsqlite3")
  message(FATAL_ERROR "${LIBRARY} needs the system libsqlite3")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols
  RESULT_VARIABLE failed)
if(failed OR NOT symbols MATCHES "OpenOrCreateDatabase")
  message(FATAL_ERROR "no exported database interface found in ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \t]sqlite3[a-z_0-9]*" exported "${symbols}")
if(exported)
  message(FATAL_ERROR "${LIBRARY} exports SQLite names:${exported}")
endif()
message(STATUS "engine linkage holds in ${LIBRARY}")
