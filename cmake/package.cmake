# SPDX-License-Identifier: Apache-2.0
# The Debian package: `cmake --workflow --preset package` (or `cpack -G DEB`
# in a configured build folder) writes quendrel_VERSION_ARCH.deb, which
# `apt-get install ./quendrel_*.deb` installs with what it needs. Its
# version is project()'s. What makes the installed tree a Debian one (man
# pages and changelog compressed, the copyright file, the lintian overrides,
# the companions stripped) is done to the staged tree by
# cmake/debian/finish_tree.cmake, so that `cmake --install` stays as it is.
# `lintian` passes it with no error and no warning (.ci/run checks it).
set(CPACK_PACKAGE_NAME quendrel)
set(CPACK_PACKAGE_VENDOR "quendrel developers")
# Whoever publishes the package puts their own name and address here.
set(QUENDREL_PACKAGE_MAINTAINER "quendrel developers <quendrel-devel@quendrel.example>"
  CACHE STRING "Maintainer of the Debian package (Name <address>)")
set(CPACK_PACKAGE_CONTACT "${QUENDREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUENDREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split accelerograms into 32 quarter-octave frequency bands")
# One paragraph, lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "quendrel decomposes a ground-acceleration record into 32 band-limited time
histories, from about 22.6 Hz down to 0.088 Hz, each with the energy of its
part of the spectrum. quendrel-batch runs it over a catalogue of records on
every core, or over a cluster with the example Slurm job array. The
companions import records from the networks' file formats (quendrel-import),
summarise the bands and check that they add back up to the record
(quendrel-bands), and draw them (quendrel-plot, with the Python package
quendrel, which reads the tool's files exactly).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The failure report of quendrel and quendrel-batch names routines from the
# program's own symbol table: CPack strips nothing; finish_tree.cmake strips
# the programs that have no such report.
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ libraries from what the programs link (dpkg-shlibdeps). The
# scripts need only bash, coreutils and findutils, which are essential: no
# package may depend on them unversioned.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
# The compiled Python module is built for one interpreter's ABI: the package
# then depends on that python3 and no later one, as Debian's extension
# modules do (python/CMakeLists.txt states the range).
if(QUENDREL_PYTHON_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUENDREL_PYTHON_DEPENDS}")
endif()
# quendrel-batch uses GNU parallel where it is installed (else xargs -P);
# quendrel-plot needs Python with numpy and matplotlib; the completions need
# bash-completion to be loaded.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "bash-completion, parallel, python3, python3-numpy, python3-matplotlib")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "slurm-client")

# The Python package is byte-compiled when installed and its caches removed
# before it is removed, as Debian's Python packages do.
foreach(script postinst prerm)
  configure_file(cmake/debian/${script}.in debian/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Read by finish_tree.cmake, which runs in CPack, not here.
set(CPACK_QUENDREL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_QUENDREL_VERSION ${PROJECT_VERSION})
set(CPACK_QUENDREL_MAINTAINER "${QUENDREL_PACKAGE_MAINTAINER}")
set(CPACK_QUENDREL_STRIP "${CMAKE_STRIP}")
set(CPACK_QUENDREL_STATIC ${QUENDREL_STATIC})
set(CPACK_QUENDREL_PYTHON_DIR "${QUENDREL_PYTHON_DIR}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish_tree.cmake)

include(CPack)
