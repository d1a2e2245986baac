# Project-wide warning and sanitizer flags, applied to every target through
# the interface library q5_flags.
add_library(q5_flags INTERFACE)
target_compile_options(q5_flags INTERFACE -Wall -Wextra)
if(Q5_SANITIZE)
  target_compile_options(q5_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(q5_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
  # The engine's own invariants (Q5_ASSERT, the cache-field checks) are
  # enforced in this build whatever the build type.
  target_compile_definitions(q5_flags INTERFACE Q5_INVARIANTS=1)
endif()
if(Q5_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "Q5_FUZZ needs clang (libFuzzer)")
  endif()
  # Coverage feedback from the whole engine, not only the fuzz drivers.
  target_compile_options(q5_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# GCC 12 reports -Wrestrict inside std::string's copy (char_traits.h) where
# a short string is assigned or concatenated and the copy is inlined: a false
# positive of that compiler (GCC bug 105329, gone in GCC 13). The targets whose
# code builds strings so turn that one warning off; other compilers keep it.
function(q5_no_false_restrict target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
