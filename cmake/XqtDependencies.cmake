# Third-party libraries come from the system (Debian packages); none is vendored.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(JANSSON REQUIRED IMPORTED_TARGET jansson)

# http-parser ships no pkg-config file.
find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h REQUIRED)
find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
add_library(xqt_http_parser INTERFACE)
target_include_directories(xqt_http_parser INTERFACE ${HTTP_PARSER_INCLUDE_DIR})
target_link_libraries(xqt_http_parser INTERFACE ${HTTP_PARSER_LIBRARY})

include(${CMAKE_CURRENT_LIST_DIR}/XqtSqlcipher.cmake)

# FlexBuffers bodies of inter-process messages (libflatbuffers-dev).
find_package(FlatBuffers CONFIG REQUIRED)

add_library(xqt_deps INTERFACE)
target_link_libraries(xqt_deps INTERFACE
  PkgConfig::LIBUV PkgConfig::ICU PkgConfig::EXPAT PkgConfig::JANSSON xqt_http_parser
  xqt_sqlcipher flatbuffers::flatbuffers_shared ZLIB::ZLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# Requirements of the installed package, for pkg-config.
set(XQT_PC_REQUIRES_PRIVATE "libuv zlib libssl libcrypto icu-uc icu-i18n expat jansson ${XQT_SQLCIPHER_PC}")
