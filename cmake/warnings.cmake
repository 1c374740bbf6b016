add_library(korvel_warnings INTERFACE)
target_compile_options(korvel_warnings INTERFACE -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # gtest's and benchmark's macros trip this one; it says nothing about our code.
  target_compile_options(korvel_warnings INTERFACE -Wno-gnu-zero-variadic-macro-arguments)
endif()

# The lock rules written on the engine's fields (base/thread_annotations.h),
# checked where the program's own sources are compiled; tests reach into
# those fields freely.
add_library(korvel_thread_safety INTERFACE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(korvel_thread_safety INTERFACE -Wthread-safety)
endif()

set(KORVEL_SANITIZE "" CACHE STRING "Sanitizers to build with: address or thread")
if(KORVEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio (the browser host) orders its handlers with fences as well as its
    # locks; gcc warns that ThreadSanitizer does not see the fences.
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # korvel.exe and the test programs carry their runtime with them.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
