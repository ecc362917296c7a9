# Third-party libraries come from the system (Debian packages); none is vendored.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)

add_library(xqt_deps INTERFACE)
target_link_libraries(xqt_deps INTERFACE
  PkgConfig::LIBUV ZLIB::ZLIB OpenSSL::Crypto OpenSSL::SSL Threads::Threads)

# Requirements of the installed package, for the CMake config and pkg-config.
set(XQT_PC_REQUIRES_PRIVATE "libuv zlib libssl libcrypto")
