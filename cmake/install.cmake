# The installed library: libovxdefault.so with its SONAME links, the public C
# headers in one flat folder include/ovx/ (header names are unique across the
# tree), and ovxdefault.pc, so a daemon builds with
# `pkg-config --cflags --libs ovxdefault`.
include(GNUInstallDirs)

# OVX_PUBLIC_HEADERS: the C surface. Every header of these folders is public
# unless it is a folder's internal.h, a stand-in's, or says
# OVX_INTERNAL_HEADER (internal C++).
file(GLOB _candidates CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/base/lib/*.h
  ${CMAKE_SOURCE_DIR}/base/lib/*/*.h
  ${CMAKE_SOURCE_DIR}/kernel/lib/*.h
  ${CMAKE_SOURCE_DIR}/kernel/modules/util/static/*.h
  ${CMAKE_SOURCE_DIR}/kernel/modules/security/crypto/*.h
  ${CMAKE_SOURCE_DIR}/kernel/modules/security/plugins/ovxdefault/*.h)
set(OVX_PUBLIC_HEADERS)
set(_names)
foreach(_h ${_candidates})
  get_filename_component(_n ${_h} NAME)
  if(_n STREQUAL "internal.h" OR _h MATCHES "/base/lib/standin/")
    continue()
  endif()
  file(READ ${_h} _text)
  if(_text MATCHES "OVX_INTERNAL_HEADER")
    continue()
  endif()
  # One folder holds them all once installed: a second header of the same
  # name would replace the first.
  if(_n IN_LIST _names)
    message(FATAL_ERROR "two public headers named ${_n}")
  endif()
  list(APPEND _names ${_n})
  list(APPEND OVX_PUBLIC_HEADERS ${_h})
endforeach()

install(TARGETS ovxdefault LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${OVX_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovx)

# The pkg-config file names the prefix given at install time (cmake --install
# --prefix), so it is written then.
foreach(_d LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_d}}")
    set(_pc_${_d} "${CMAKE_INSTALL_${_d}}")
  else()
    set(_pc_${_d} "\${prefix}/${CMAKE_INSTALL_${_d}}")
  endif()
endforeach()
install(CODE "
  set(OVX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(OVX_PC_LIBDIR [[${_pc_LIBDIR}]])
  set(OVX_PC_INCLUDEDIR [[${_pc_INCLUDEDIR}]])
  set(OVX_PC_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/ovxdefault.pc.in]] [[${CMAKE_BINARY_DIR}/ovxdefault.pc]] @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/ovxdefault.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ovxdefault_public: what a program outside the tree sees, for the examples:
# the public headers copied into <build>/include/ovx as they are installed, and
# the shared library.
set(OVX_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/include)
set(_staged)
foreach(_h ${OVX_PUBLIC_HEADERS})
  get_filename_component(_n ${_h} NAME)
  add_custom_command(OUTPUT ${OVX_STAGED_INCLUDE}/ovx/${_n}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_h} ${OVX_STAGED_INCLUDE}/ovx/${_n}
    DEPENDS ${_h} VERBATIM)
  list(APPEND _staged ${OVX_STAGED_INCLUDE}/ovx/${_n})
endforeach()
add_custom_target(ovx_staged_headers DEPENDS ${_staged})
add_library(ovxdefault_public INTERFACE)
target_include_directories(ovxdefault_public INTERFACE ${OVX_STAGED_INCLUDE} ${OVX_STAGED_INCLUDE}/ovx)
# The XDR header brings libtirpc's, as the pkg-config file's Requires.private does.
target_include_directories(ovxdefault_public INTERFACE ${TIRPC_INCLUDE_DIRS})
target_link_libraries(ovxdefault_public INTERFACE ovxdefault)
add_dependencies(ovxdefault_public ovx_staged_headers)
