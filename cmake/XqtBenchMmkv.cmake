# MMKV's C++ core, a peer of the key-value benchmark only: fetched by
# scripts/fetch-mmkv.sh at configure time of a benchmark build, built with
# its own CMakeLists as an external project, and linked into that one
# benchmark. The library never sees it. Without it (no network, no npm, a
# failed build) the benchmark builds without its MMKV rows.
#
# Gives XQT_BENCH_MMKV_FOUND and, when true, the target xqt_bench_mmkv.
option(XQT_BENCH_MMKV "Fetch MMKV's core as a peer of the key-value benchmark" ON)
set(XQT_BENCH_MMKV_FOUND FALSE)
if(NOT XQT_BENCH_MMKV)
  message(STATUS "MMKV peer: off (XQT_BENCH_MMKV=OFF); the key-value benchmark has no MMKV rows")
  return()
endif()

set(XQT_MMKV_DIR "${PROJECT_SOURCE_DIR}/build/third_party/mmkv-2.12.2")
execute_process(
  COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/fetch-mmkv.sh" "${PROJECT_SOURCE_DIR}/build/third_party"
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0 OR NOT EXISTS "${XQT_MMKV_DIR}/Core/CMakeLists.txt")
  message(WARNING "MMKV peer: fetch failed; the key-value benchmark builds without its MMKV rows")
  return()
endif()

include(ExternalProject)
set(mmkv_binary "${CMAKE_BINARY_DIR}/third_party/mmkv")
ExternalProject_Add(xqt_mmkv_core
  SOURCE_DIR "${XQT_MMKV_DIR}/Core"
  BINARY_DIR "${mmkv_binary}"
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_CXX_FLAGS=-w
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build "${mmkv_binary}" --target core
  BUILD_BYPRODUCTS "${mmkv_binary}/libcore.a"
  INSTALL_COMMAND ""
  UPDATE_COMMAND ""
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)

add_library(xqt_bench_mmkv STATIC IMPORTED GLOBAL)
set_target_properties(xqt_bench_mmkv PROPERTIES IMPORTED_LOCATION "${mmkv_binary}/libcore.a")
# Its headers are a peer's: their warnings are not ours.
set_property(TARGET xqt_bench_mmkv APPEND PROPERTY
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${XQT_MMKV_DIR}/Core")
set_property(TARGET xqt_bench_mmkv APPEND PROPERTY
  INTERFACE_INCLUDE_DIRECTORIES "${XQT_MMKV_DIR}/Core")
set_property(TARGET xqt_bench_mmkv APPEND PROPERTY
  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB Threads::Threads)
add_dependencies(xqt_bench_mmkv xqt_mmkv_core)
set(XQT_BENCH_MMKV_FOUND TRUE)
message(STATUS "MMKV peer: core in ${XQT_MMKV_DIR}/Core")
