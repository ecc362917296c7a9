# Host suffixes (each with its leading dot, e.g. ".example.tld") that
# util::url::IsLegalUrl trusts; a list, empty by default.
set(XQT_TRUSTED_HOST_SUFFIXES "" CACHE STRING "Trusted host suffixes of util::url::IsLegalUrl")

# Warnings for the project's own targets, and sanitizers for the whole build.
add_library(xqt_warnings INTERFACE)
target_compile_options(xqt_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wno-unused-parameter)
# Clang checks the XQT_GUARDED_BY / XQT_REQUIRES annotations; a broken lock
# rule fails the build.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(xqt_warnings INTERFACE -Wthread-safety -Werror=thread-safety)
endif()
# Off by default so that a newer compiler's new warnings never break a user's
# build; on in the project's own test build.
option(XQT_WERROR "Treat warnings in the project's own targets as errors" OFF)
if(XQT_WERROR)
  target_compile_options(xqt_warnings INTERFACE -Werror)
endif()

if(XQT_SANITIZE)
  list(JOIN XQT_SANITIZE "," XQT_SANITIZE_LIST)
  set(XQT_SANITIZE_FLAGS "-fsanitize=${XQT_SANITIZE_LIST} -fno-omit-frame-pointer -fno-sanitize-recover=all")
  add_compile_options(-fsanitize=${XQT_SANITIZE_LIST} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${XQT_SANITIZE_LIST})
endif()
