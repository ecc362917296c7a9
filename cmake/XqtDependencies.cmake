# Third-party libraries come from the system (Debian packages); none is vendored.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(JANSSON REQUIRED IMPORTED_TARGET jansson)
# The cookie store's public suffixes: libpsl over Debian's publicsuffix list.
pkg_check_modules(LIBPSL REQUIRED IMPORTED_TARGET libpsl)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
# elfutils: names and source lines of stack frames.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
# libdeflate: the key-value store's CRC-32 (zlib's checksum, computed with
# carry-less multiplication where the processor has it).
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

# http-parser ships no pkg-config file.
find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h REQUIRED)
find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
add_library(xqt_http_parser INTERFACE)
target_include_directories(xqt_http_parser INTERFACE ${HTTP_PARSER_INCLUDE_DIR})
target_link_libraries(xqt_http_parser INTERFACE ${HTTP_PARSER_LIBRARY})

include(${CMAKE_CURRENT_LIST_DIR}/XqtSqlcipher.cmake)

# FlatBuffers: the key-value store's tables and the FlexBuffers bodies of
# inter-process messages (FlexBuffers takes its locale from the shared
# library); flatc compiles the store's schemas in the build.
find_package(FlatBuffers REQUIRED CONFIG)
find_program(XQT_FLATC flatc REQUIRED)

add_library(xqt_deps INTERFACE)
target_link_libraries(xqt_deps INTERFACE
  PkgConfig::LIBUV PkgConfig::ICU PkgConfig::EXPAT PkgConfig::JANSSON PkgConfig::LIBPSL
  PkgConfig::MINIZIP PkgConfig::LIBDW PkgConfig::LIBDEFLATE xqt_http_parser xqt_sqlcipher ZLIB::ZLIB OpenSSL::SSL
  OpenSSL::Crypto flatbuffers::flatbuffers_shared Threads::Threads)

# Requirements of the installed package, for pkg-config.
set(XQT_PC_REQUIRES_PRIVATE "libuv zlib libssl libcrypto icu-uc icu-i18n expat jansson libpsl minizip flatbuffers libdw libdeflate ${XQT_SQLCIPHER_PC}")
