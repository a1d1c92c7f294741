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
set(man_pages man/binsign.1 man/binsign-verify.1 man/binsign-image.1)
if(BINSIGN_KEYS)
  list(APPEND man_pages man/binsign-key.1)
endif()
foreach(source ${man_pages} packaging/changelog)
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
list(TRANSFORM man_pages REPLACE "^man/(.*)$" "${CMAKE_BINARY_DIR}/compressed/\\1.gz")
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/compressed/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian packages: binsign (the tools, the CMake package and the device
# check's sources), libbinsign1 (the shared library), libbinsign-dev
# (building against it) and python3-binsign (the module). Each carries its
# own copyright and changelog, as Debian policy asks.
set(BINSIGN_DEBIAN_PACKAGES Unspecified=binsign library=libbinsign1 development=libbinsign-dev)
if(BINSIGN_BUILD_PYTHON)
  list(APPEND BINSIGN_DEBIAN_PACKAGES python=python3-binsign)
endif()
set(CPACK_COMPONENTS_ALL)
foreach(entry IN LISTS BINSIGN_DEBIAN_PACKAGES)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  if(NOT component STREQUAL "Unspecified")
    install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/compressed/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
      EXCLUDE_FROM_ALL)
  endif()
endforeach()
install(FILES packaging/libbinsign1/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME libbinsign1 COMPONENT library EXCLUDE_FROM_ALL)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The shared library: a shlibs file, and ldconfig run by dpkg's trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/libbinsign1/triggers)
# Control files get the modes Debian's policy gives them (0644), whatever
# the modes of the source tree (a release tarball's files are 0664).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libbinsign1 (= ${PROJECT_VERSION})")
# libbinsign.a's key support links libcrypto and p11-kit (binsign.pc's
# Requires.private).
if(BINSIGN_KEYS)
  string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libssl-dev")
  if(BINSIGN_PKCS11)
    string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libp11-kit-dev")
  endif()
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${BINSIGN_NEXT_PYTHON_MINOR})")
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
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "libbinsign is the shared library that signs firmware images with
binsign's SHA-1 trailer and checks them, from host programs, through the
C functions of binsign/binsign.h: the same code as the binsign-image and
binsign-verify tools.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "The development files of libbinsign: the header binsign/binsign.h, the
static library, pkg-config's binsign.pc and the CMake targets
binsign::libbinsign and binsign::libbinsign-static.")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "The Python 3 module binsign signs firmware images with binsign's SHA-1
trailer, in raw, Intel HEX, S-record and ELF files or in memory, and
checks them: the same code as the binsign-image and binsign-verify tools.")
include(CPack)
