# Install rules and the packages other projects build against:
#   bin/packtool, lib/libpackutils.{a,so}, include/packutils/{Misc,CommonUtils}/*.h,
#   lib/cmake/packutils (find_package(packutils CONFIG)), lib/pkgconfig/packutils.pc,
#   share/man/man1/packtool.1, share/bash-completion/completions/packtool,
#   share/doc/packtool/LICENSE.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PACKUTILS_INCLUDE_SUBDIR packutils)
set(PACKUTILS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/packutils)

# Consumers build against packutils::packutils, inside this tree as after an install.
add_library(packutils::packutils ALIAS packutils)
target_include_directories(packutils PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${PACKUTILS_INCLUDE_SUBDIR}>)
# The public headers use C++20 (std::endian, std::span); position-independent
# code lets the static library go into a shared object such as a Python module.
target_compile_features(packutils PUBLIC cxx_std_20)
set_target_properties(packutils PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
if(BUILD_SHARED_LIBS)
  # The installed tool finds the installed library beside it, wherever the prefix is.
  set_target_properties(packtool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

install(TARGETS packtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS packutils EXPORT packutilsTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers keep their Misc/... and CommonUtils/... paths under
# include/packutils. Internal headers (Misc/detail/) are left out, except those
# a public header includes, directly or not, without which it would not compile.
file(GLOB PACKUTILS_PUBLIC_HEADERS RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/Misc/*.h ${PROJECT_SOURCE_DIR}/CommonUtils/*.h)
set(PACKUTILS_INSTALLED_HEADERS ${PACKUTILS_PUBLIC_HEADERS})
set(unscanned ${PACKUTILS_PUBLIC_HEADERS})
while(unscanned)
  list(POP_FRONT unscanned header)
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^#include \"Misc/detail/")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" needed "${line}")
    if(NOT needed IN_LIST PACKUTILS_INSTALLED_HEADERS)
      list(APPEND PACKUTILS_INSTALLED_HEADERS ${needed})
      list(APPEND unscanned ${needed})
    endif()
  endforeach()
endwhile()
foreach(header ${PACKUTILS_INSTALLED_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${PACKUTILS_INCLUDE_SUBDIR}/${dir})
endforeach()

# What the library hands on to its users must be found again by theirs.
get_target_property(PACKUTILS_LINKS packutils INTERFACE_LINK_LIBRARIES)
set(PACKUTILS_FIND_DEPENDENCIES "")
set(PACKUTILS_PC_LIBS_PRIVATE "")
if("Threads::Threads" IN_LIST PACKUTILS_LINKS)
  set(PACKUTILS_FIND_DEPENDENCIES "find_dependency(Threads)")
  set(PACKUTILS_PC_LIBS_PRIVATE "-pthread")
endif()

install(EXPORT packutilsTargets NAMESPACE packutils:: DESTINATION ${PACKUTILS_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/packutilsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packutilsConfig.cmake INSTALL_DESTINATION ${PACKUTILS_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packutilsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packutilsConfig.cmake ${PROJECT_BINARY_DIR}/packutilsConfigVersion.cmake
  DESTINATION ${PACKUTILS_CMAKE_DIR})

# pkg-config: paths relative to the .pc file, so that any install prefix works.
file(RELATIVE_PATH PACKUTILS_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" PACKUTILS_PC_TO_PREFIX "${PACKUTILS_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/packutils.pc.in ${PROJECT_BINARY_DIR}/packutils.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packutils.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/doc/packtool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/packtool
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
