# Makes each OUTPUT a signed, verified image of INPUT, run in script mode by
# the custom command of binsign_add_signed_image():
#
#   cmake -DBINSIGN=... -DBINSIGN_VERIFY=... -DBINSIGN_IMAGE=... -DINPUT=...
#         "-DOUTPUTS=a.bin;a.hex" [-DEND=ADDRESS] [-DKEY=KEY [-DKEY_OPTIONS=...]]
#         -P binsignSignImage.cmake
#
# A raw .bin signed into one .bin goes through binsign itself; any other
# input (ELF, Intel HEX, S-record) or output goes through binsign-image,
# which signs the same image to the same bytes in every format. An .elf
# OUTPUT is a copy of the ELF INPUT signed in place (its linker script must
# reserve the trailer). KEY signs with an Ed25519 key as well (binsign-image
# --key), with KEY_OPTIONS, binsign-image's manifest options.
#
# Every output is written under a temporary name next to it and renamed
# only once binsign-verify accepts it, so a failed run leaves no unsigned
# OUTPUT for the build to take as up to date.
cmake_minimum_required(VERSION 3.20)

# A build step must never succeed without its output: every setting is
# required.
foreach(setting BINSIGN BINSIGN_VERIFY BINSIGN_IMAGE INPUT OUTPUTS)
  if("${${setting}}" STREQUAL "")
    message(FATAL_ERROR "binsign: the signing script needs -D${setting}=...; nothing was signed")
  endif()
endforeach()

# An objcopy step that produced nothing must not yield a valid signed image
# (binsign would sign an empty file as a short image).
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "binsign: ${INPUT} does not exist; nothing was signed")
endif()
file(SIZE "${INPUT}" input_size)
if(input_size EQUAL 0)
  message(FATAL_ERROR "binsign: ${INPUT} is empty; nothing was signed")
endif()

function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    foreach(signing IN LISTS signings)
      file(REMOVE "${signing}")
    endforeach()
    message(FATAL_ERROR "${what} (exit status ${status}):\n${out}${err}")
  endif()
endfunction()

# binsign's own rules for the classic case: a raw image (no ELF, HEX or
# S-record by name or content) signed into one .bin.
list(LENGTH OUTPUTS output_count)
cmake_path(GET INPUT EXTENSION LAST_ONLY input_extension)
cmake_path(GET OUTPUTS EXTENSION LAST_ONLY first_extension)
string(TOLOWER "${input_extension}" input_extension)
string(TOLOWER "${first_extension}" first_extension)
file(READ "${INPUT}" input_magic LIMIT 4 HEX)
# --end, for every signing and every check, where the build gives one.
set(end_option "")
if(NOT "${END}" STREQUAL "")
  set(end_option "--end=${END}")
endif()

set(key_option "")
if(NOT "${KEY}" STREQUAL "")
  set(key_option "--key=${KEY}" ${KEY_OPTIONS})
endif()

set(classic FALSE)
if("${END}" STREQUAL "" AND "${KEY}" STREQUAL "" AND output_count EQUAL 1 AND first_extension STREQUAL ".bin" AND NOT input_magic STREQUAL "7f454c46"
   AND NOT input_extension MATCHES "^\\.(hex|ihex|srec|s19|s28|s37|mot|elf|axf)$")
  set(classic TRUE)
endif()

set(signings "")
foreach(output IN LISTS OUTPUTS)
  cmake_path(GET output EXTENSION LAST_ONLY extension)
  string(TOLOWER "${extension}" extension)
  # The temporary name keeps the extension, which names the format.
  set(signing "${output}.signing${extension}")
  list(APPEND signings "${signing}")
  cmake_path(GET output PARENT_PATH folder)
  file(MAKE_DIRECTORY "${folder}")
  if(classic OR extension STREQUAL ".elf")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E copy "${INPUT}" "${signing}"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "binsign: cannot copy ${INPUT} to ${signing}")
    endif()
    # The copy keeps the input's permissions; signing refuses a read-only
    # file.
    file(CHMOD "${signing}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    if(classic)
      run_or_fail("binsign did not sign ${output}" "${BINSIGN}" "${signing}")
    else()
      run_or_fail("binsign-image did not sign ${output}" "${BINSIGN_IMAGE}" -q ${end_option}
                  ${key_option} "${signing}")
    endif()
  else()
    run_or_fail("binsign-image did not sign ${output}" "${BINSIGN_IMAGE}" -q ${end_option}
                ${key_option} "${INPUT}" -o "${signing}")
  endif()
  run_or_fail("binsign-verify rejected ${output}" "${BINSIGN_VERIFY}" --quiet ${end_option}
              "${signing}")
endforeach()

foreach(output IN LISTS OUTPUTS)
  cmake_path(GET output EXTENSION LAST_ONLY extension)
  string(TOLOWER "${extension}" extension)
  file(RENAME "${output}.signing${extension}" "${output}")
endforeach()
