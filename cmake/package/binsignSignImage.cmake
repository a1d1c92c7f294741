# Makes OUTPUT a signed, verified copy of INPUT, run in script mode by the
# custom command of binsign_add_signed_image():
#
#   cmake -DBINSIGN=... -DBINSIGN_VERIFY=... -DINPUT=... -DOUTPUT=... -P
#
# The copy is signed under a temporary name next to OUTPUT (ending in .bin,
# which binsign requires of the path it signs) and renamed to OUTPUT only
# once binsign-verify accepts it, so a failed run leaves no unsigned OUTPUT
# for the build to take as up to date.
cmake_minimum_required(VERSION 3.20)

# A build step must never succeed without its output: every setting is
# required.
foreach(setting BINSIGN BINSIGN_VERIFY INPUT OUTPUT)
  if("${${setting}}" STREQUAL "")
    message(FATAL_ERROR "binsign: the signing script needs -D${setting}=...; nothing was signed")
  endif()
endforeach()

set(signing "${OUTPUT}.signing.bin")

execute_process(COMMAND "${CMAKE_COMMAND}" -E copy "${INPUT}" "${signing}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "binsign: cannot copy ${INPUT} to ${signing}")
endif()
# The copy keeps the input's permissions; binsign refuses a read-only file.
file(CHMOD "${signing}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

execute_process(COMMAND "${BINSIGN}" "${signing}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  file(REMOVE "${signing}")
  message(FATAL_ERROR "binsign did not sign ${OUTPUT} (exit status ${status}):\n${out}${err}")
endif()

execute_process(COMMAND "${BINSIGN_VERIFY}" --quiet "${signing}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  file(REMOVE "${signing}")
  message(FATAL_ERROR "binsign-verify rejected ${OUTPUT} (exit status ${status}):\n${out}${err}")
endif()

file(RENAME "${signing}" "${OUTPUT}")
