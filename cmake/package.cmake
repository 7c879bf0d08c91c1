# SPDX-License-Identifier: Apache-2.0
# The Debian package: `cpack -G DEB` in the build folder (or
# `cpack --config build/test/CPackConfig.cmake -G DEB`) writes
# quendrel_VERSION_ARCH.deb, which `apt-get install ./quendrel_*.deb` installs
# with what it needs.
set(CPACK_PACKAGE_NAME quendrel)
set(CPACK_PACKAGE_VENDOR "quendrel developers")
set(CPACK_PACKAGE_CONTACT "quendrel developers <quendrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split accelerograms into 32 quarter-octave frequency bands")
set(CPACK_PACKAGE_DESCRIPTION
  "quendrel decomposes a ground-acceleration record into 32 band-limited time histories, from about 22.6 Hz down to 0.088 Hz, each with the energy of its part of the spectrum. quendrel-batch runs it over a catalogue of records on every core, or over a cluster with the example Slurm job array; the companions import network files, summarise and export the bands, and plot them.")
set(CPACK_PACKAGE_HOMEPAGE_URL "")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The failure report names routines from the program's own symbol table:
# the programs are packaged as built, never stripped.
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ libraries from what the programs link (dpkg-shlibdeps); the
# scripts need bash, coreutils and findutils.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash, coreutils, findutils")
# The compiled Python module is for one version of python3 (python/CMakeLists.txt).
if(QUENDREL_PYTHON_DEPENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${QUENDREL_PYTHON_DEPENDS}")
endif()
# quendrel-batch uses GNU parallel where it is installed (else xargs -P);
# quendrel-plot needs Python with numpy and matplotlib.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "parallel, python3, python3-numpy, python3-matplotlib")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "slurm-client")

include(CPack)
