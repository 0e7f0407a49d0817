# PACKTOOL_WERROR: the library, the tool and the examples built with stricter
# warnings, each an error. The test suites keep the plain -Wall -Wextra.
if(PACKTOOL_WERROR)
  set(PACKTOOL_STRICT_WARNINGS -Wpedantic -Wshadow -Wconversion -Werror)
  # clang's -Wconversion also takes in -Wsign-conversion, which gcc's does not for C++.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND PACKTOOL_STRICT_WARNINGS -Wno-sign-conversion)
  endif()
  foreach(target packutils packtool_operations packtool ${EXAMPLE_TARGETS})
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE ${PACKTOOL_STRICT_WARNINGS})
    endif()
  endforeach()
endif()
