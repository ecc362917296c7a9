# SQLCipher 4: the system's, found through pkg-config, when it has one;
# otherwise the amalgamation that scripts/fetch-sqlcipher.sh unpacks under
# build/third_party, built here as a static library on the system OpenSSL.
# The system libsqlite3 is never linked: its symbols are the same.
#
# Gives the target xqt_sqlcipher.
pkg_check_modules(SQLCIPHER IMPORTED_TARGET sqlcipher>=4)
if(SQLCIPHER_FOUND)
  add_library(xqt_sqlcipher INTERFACE)
  target_link_libraries(xqt_sqlcipher INTERFACE PkgConfig::SQLCIPHER)
  set(XQT_SQLCIPHER_PC "sqlcipher")
  message(STATUS "SQLCipher: system ${SQLCIPHER_VERSION}")
  return()
endif()

set(XQT_SQLCIPHER_DIR "${PROJECT_SOURCE_DIR}/build/third_party/sqlcipher-4.5.5"
  CACHE PATH "Folder holding the SQLCipher 4 amalgamation (sqlite3.c, sqlite3.h)")
if(NOT EXISTS "${XQT_SQLCIPHER_DIR}/sqlite3.c" OR NOT EXISTS "${XQT_SQLCIPHER_DIR}/sqlite3.h")
  message(FATAL_ERROR
    "SQLCipher 4 not found: no pkg-config 'sqlcipher' >= 4 and no amalgamation in "
    "${XQT_SQLCIPHER_DIR}; run scripts/fetch-sqlcipher.sh (make deps does)")
endif()

add_library(xqt_sqlcipher STATIC "${XQT_SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(xqt_sqlcipher SYSTEM PUBLIC "${XQT_SQLCIPHER_DIR}")
target_compile_definitions(xqt_sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_THREADSAFE=1
    SQLITE_TEMP_STORE=2
    SQLITE_OMIT_LOAD_EXTENSION)
# Not our code: its own warnings are not ours to fix. Optimised even in
# debug builds, so the tests do not wait on an unoptimised engine. Hidden,
# so the shared library does not hand SQLite's names to the application.
target_compile_options(xqt_sqlcipher PRIVATE -w -O2)
set_target_properties(xqt_sqlcipher PROPERTIES
  C_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)
target_link_libraries(xqt_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
set(XQT_SQLCIPHER_PC "")
message(STATUS "SQLCipher: amalgamation in ${XQT_SQLCIPHER_DIR}")
