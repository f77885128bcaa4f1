# Sources made at build time and compiled into the library.

# The embedded message catalogue: the root bundle of package ovxconsole,
# compiled by ICU's genrb, packed by pkgdata into a common-data package and
# turned into a read-only array (ovxconsole_dat) of the library.
find_program(OVX_GENRB genrb REQUIRED)
find_program(OVX_PKGDATA pkgdata REQUIRED)
set(_cat_src ${CMAKE_SOURCE_DIR}/kernel/modules/security/plugins/ovxdefault/ovxconsole/root.txt)
set(_cat_dir ${CMAKE_BINARY_DIR}/generated/ovxconsole)
add_custom_command(
  OUTPUT ${_cat_dir}/ovxconsole_dat.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_cat_dir}
  COMMAND ${OVX_GENRB} -q -d ${_cat_dir} ${_cat_src}
  COMMAND ${CMAKE_COMMAND} -E echo root.res > ${_cat_dir}/list.txt
  COMMAND ${OVX_PKGDATA} -q -p ovxconsole -m common -s ${_cat_dir} -d ${_cat_dir} ${_cat_dir}/list.txt
  COMMAND ${CMAKE_COMMAND} -DIN=${_cat_dir}/ovxconsole.dat -DOUT=${_cat_dir}/ovxconsole_dat.c
          -DNAME=ovxconsole_dat -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  WORKING_DIRECTORY ${_cat_dir}
  DEPENDS ${_cat_src} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Building the embedded message catalogue"
  VERBATIM)
target_sources(ovx_plugin PRIVATE ${_cat_dir}/ovxconsole_dat.c)
