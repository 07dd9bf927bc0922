# cmake --install: the library, the public headers, both programs, a CMake
# package (find_package(rankpic CONFIG) -> rankpic::rankpic) and rankpic.pc.
include(CMakePackageConfigHelpers)

set(RANKPIC_PROGRAM_TARGETS)
if(RANKPIC_BUILD_PROGRAMS)
  list(APPEND RANKPIC_PROGRAM_TARGETS rankpic)
endif()
if(RANKPIC_BUILD_CONVERTER)
  list(APPEND RANKPIC_PROGRAM_TARGETS rankpic-convert)
endif()
if(BUILD_SHARED_LIBS AND RANKPIC_PROGRAM_TARGETS)
  # Installed programs find the library next to them, wherever the prefix is.
  set_target_properties(${RANKPIC_PROGRAM_TARGETS} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

install(TARGETS rankpic_library EXPORT rankpicTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(RANKPIC_PROGRAM_TARGETS)
  install(TARGETS ${RANKPIC_PROGRAM_TARGETS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES include/rankpic/rankpic.h include/rankpic/rankpic.hpp ${PROJECT_BINARY_DIR}/include/rankpic/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rankpic)

set(RANKPIC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rankpic)
install(EXPORT rankpicTargets NAMESPACE rankpic:: DESTINATION ${RANKPIC_CMAKE_DIR})
configure_package_config_file(cmake/rankpicConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/rankpicConfig.cmake
  INSTALL_DESTINATION ${RANKPIC_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/rankpicConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rankpicConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/rankpicConfigVersion.cmake
  DESTINATION ${RANKPIC_CMAKE_DIR})

# rankpic.pc finds the prefix from its own place, so that an install with
# `cmake --install --prefix` anywhere works. The library is C++ inside: a
# static one needs the C++ runtime on a C program's link line.
file(RELATIVE_PATH RANKPIC_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" RANKPIC_PC_TO_PREFIX "${RANKPIC_PC_TO_PREFIX}")
if(BUILD_SHARED_LIBS)
  set(RANKPIC_PC_LIBS "-lrankpic")
  set(RANKPIC_PC_LIBS_PRIVATE "-lstdc++ -lm")
else()
  set(RANKPIC_PC_LIBS "-lrankpic -lstdc++ -lm")
  set(RANKPIC_PC_LIBS_PRIVATE "")
endif()
configure_file(cmake/rankpic.pc.in ${CMAKE_CURRENT_BINARY_DIR}/rankpic.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rankpic.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
