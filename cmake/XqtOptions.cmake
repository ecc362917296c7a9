# Warnings for the project's own targets, and sanitizers for the whole build.
add_library(xqt_warnings INTERFACE)
target_compile_options(xqt_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wno-unused-parameter)

if(XQT_SANITIZE)
  list(JOIN XQT_SANITIZE "," XQT_SANITIZE_LIST)
  set(XQT_SANITIZE_FLAGS "-fsanitize=${XQT_SANITIZE_LIST} -fno-omit-frame-pointer -fno-sanitize-recover=all")
  add_compile_options(-fsanitize=${XQT_SANITIZE_LIST} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${XQT_SANITIZE_LIST})
endif()
