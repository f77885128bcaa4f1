# Replays a corpus through a fuzz target with TMPDIR set to a fresh folder,
# and fails when the target fails or leaves anything in that folder.
#   cmake -DTARGET=<replayer> -DCORPUS=<folder> -DTMP=<folder> -P replay.cmake
file(REMOVE_RECURSE ${TMP})
file(MAKE_DIRECTORY ${TMP})
set(ENV{TMPDIR} ${TMP})
execute_process(COMMAND ${TARGET} ${CORPUS} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed: ${_rc}")
endif()
file(GLOB_RECURSE _left LIST_DIRECTORIES true ${TMP}/*)
file(REMOVE_RECURSE ${TMP})
if(_left)
  message(FATAL_ERROR "left behind in TMPDIR: ${_left}")
endif()
