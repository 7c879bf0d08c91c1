# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts where (the companions' folders add their own
# programs to bin/):
#   bin/                                  quendrel, quendrel-batch, the companions
#   share/quendrel/                       the Slurm example job script, the example record
#   share/man/man1/                       a page for every program
#   share/bash-completion/completions/    completion for the programs that take options
#   share/doc/quendrel/                   README, CHANGELOG, LICENSE
include(GNUInstallDirs)

install(TARGETS quendrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS batch/quendrel-batch.slurm DESTINATION ${CMAKE_INSTALL_DATADIR}/quendrel)
install(FILES examples/accelerogram.dat DESTINATION ${CMAKE_INSTALL_DATADIR}/quendrel)

file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(GLOB completions CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/completion/quendrel-*)
install(FILES ${completions} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
