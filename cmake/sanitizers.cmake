# Sanitizer and fuzzer flags apply to everything in the build, tests included,
# so a fault in the library is caught wherever it is reached from.
if(OVX_ASAN)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
endif()
if(OVX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "the fuzz build needs clang (CC=clang CXX=clang++)")
  endif()
  # A call through a pointer of another function type is undefined (clang
  # checks it for C++); findings stop the run, as in the asan build, so a
  # report cannot scroll past unnoticed.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,function -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,function)
endif()
# clang links no sanitizer run-time into a shared library, so the library's
# own references to it stay undefined (and --no-undefined refuses them). The
# library and the programs that load it (the examples) therefore share clang's
# shared run-time, found through an rpath; one process must not hold two.
# gcc links its shared run-time by itself.
set(OVX_SAN_SHARED_LINK)
if((OVX_ASAN OR OVX_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
    OUTPUT_VARIABLE _rt OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_rtdir "${_rt}" DIRECTORY)
  set(OVX_SAN_SHARED_LINK -shared-libsan -Wl,-rpath,${_rtdir})
endif()
