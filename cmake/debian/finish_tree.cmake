# SPDX-License-Identifier: Apache-2.0
# Run by CPack on the tree `cmake --install` staged for the Debian package,
# before it is packed: what Debian's policy asks of an installed package that
# a plain installation does not need.
#   - the man pages and the changelog compressed (gzip -9n: no name, no time);
#   - the Debian changelog, made from CHANGELOG.md, in place of CHANGELOG.md;
#   - the machine-readable copyright file in place of LICENSE (Debian keeps
#     the licence's text in /usr/share/common-licenses);
#   - the lintian overrides, each with its reason;
#   - every ELF file stripped as dh_strip does, but for the two programs whose
#     failure report reads their own symbol table.
set(root ${CPACK_TEMPORARY_DIRECTORY})
set(usr ${root}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${usr}/share/doc/${CPACK_PACKAGE_NAME})
set(source ${CPACK_QUENDREL_SOURCE_DIR})

function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(GLOB man_pages ${usr}/share/man/man*/*.[1-9])
foreach(page IN LISTS man_pages)
  gzip_in_place(${page})
endforeach()

include(${source}/cmake/debian/changelog.cmake)
quendrel_debian_changelog(${source}/CHANGELOG.md ${CPACK_PACKAGE_NAME} ${CPACK_QUENDREL_VERSION}
  "${CPACK_QUENDREL_MAINTAINER}" ${doc}/changelog)
gzip_in_place(${doc}/changelog)
file(REMOVE ${doc}/CHANGELOG.md ${doc}/LICENSE)
if(EXISTS ${doc}/README.md)
  gzip_in_place(${doc}/README.md)
endif()
file(COPY_FILE ${source}/cmake/debian/copyright ${doc}/copyright)

# The static-pie override only where the programs were linked so.
file(READ ${source}/cmake/debian/lintian-overrides overrides)
if(CPACK_QUENDREL_STATIC)
  file(READ ${source}/cmake/debian/lintian-overrides.static-pie static_pie)
  string(APPEND overrides "${static_pie}")
endif()
file(WRITE ${usr}/share/lintian/overrides/${CPACK_PACKAGE_NAME} "${overrides}")

file(GLOB_RECURSE files LIST_DIRECTORIES false ${usr}/*)
foreach(file IN LISTS files)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  if(file STREQUAL "${usr}/bin/quendrel" OR file STREQUAL "${usr}/bin/quendrel-batch")
    continue()
  endif()
  execute_process(COMMAND ${CPACK_QUENDREL_STRIP} --strip-unneeded
    --remove-section=.comment --remove-section=.note ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip ${file} failed")
  endif()
endforeach()
