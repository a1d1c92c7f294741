# What is installed besides the executables and the CMake package, and the
# packages made from it: a Debian package (cpack -G DEB) on Linux, a zip of
# the executables and the README (cpack -G ZIP) for Windows.

set(CPACK_PACKAGE_NAME binsign)
set(CPACK_PACKAGE_VENDOR "binsign developers")
set(CPACK_PACKAGE_CONTACT "binsign developers <binsign@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign binary firmware images in place with a SHA-1 trailer")
set(CPACK_STRIP_FILES ON)
# SPDX-License-Identifier: MIT
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)

if(WIN32)
  install(FILES README.md CHANGELOG.md LICENSE DESTINATION .)
  install(DIRECTORY docs DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME binsign-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

# Debian policy: man pages and the changelog compressed with gzip -9n (no
# name or time stamp in the header, so the package stays reproducible).
find_program(BINSIGN_GZIP gzip REQUIRED)
set(compressed)
foreach(source man/binsign.1 man/binsign-verify.1 man/binsign-image.1 packaging/changelog)
  cmake_path(GET source FILENAME name)
  set(target ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
    COMMAND sh -c "'${BINSIGN_GZIP}' -9n -c '${CMAKE_SOURCE_DIR}/${source}' > '${target}'"
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed ${target})
endforeach()
add_custom_target(binsign_compressed_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_BINARY_DIR}/compressed/binsign.1.gz
  ${CMAKE_BINARY_DIR}/compressed/binsign-verify.1.gz ${CMAKE_BINARY_DIR}/compressed/binsign-image.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/compressed/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "binsign writes the signed length of a firmware image into a 32-bit field at
offset 32, appends a marker, and appends the SHA-1 digest of everything
before it, replacing an earlier trailer. It never leaves an image half
signed: a failed write is undone, and signals wait until the image is whole.
.
binsign-verify checks signed images and shows a trailer's fields, also as
JSON. binsign-image signs the same image in Intel HEX, S-record and ELF
files, in place or converted. A CMake package adds
binsign_add_signed_image() for builds.")
include(CPack)
