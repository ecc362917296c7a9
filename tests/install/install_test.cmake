# Driven by ctest: install, then build and run the consumer two ways.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The consumer includes every installed header, so a warning in any of them
# fails its -Wall -Wextra -Werror build.
file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include ${prefix}/include/xqt/*.h)
if(NOT installed_headers)
  message(FATAL_ERROR "no headers installed under ${prefix}/include/xqt")
endif()
set(all_headers "")
foreach(header IN LISTS installed_headers)
  string(APPEND all_headers "#include \"${header}\"\n")
endforeach()
file(WRITE ${WORK_DIR}/all_headers.cc "${all_headers}")

# Through find_package(XqtBase).
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
    -DXQT_ALL_HEADERS=${WORK_DIR}/all_headers.cc
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)

# Through pkg-config, as a C++20 program: the flags pkg-config gives must
# leave the language level the consumer asked for.
file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
execute_process(COMMAND pkg-config --cflags --libs xqtbase
  RESULT_VARIABLE rc OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know xqtbase")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
file(GLOB lib_dirs ${prefix}/lib*)
run(c++ ${extra} -std=c++20 -Wall -Wextra -Werror -DXQT_CONSUMER_CPLUSPLUS=202002L
    ${SOURCE_DIR}/consumer.cc ${WORK_DIR}/all_headers.cc ${pc_flags} -o ${WORK_DIR}/pc-consumer)
set(ENV{LD_LIBRARY_PATH} "${lib_dirs}")
run(${WORK_DIR}/pc-consumer)
