# SPDX-License-Identifier: Apache-2.0
# Prints the size and the first rows of a decomposition table.
if(NOT EXISTS "${TABLE}")
  message(STATUS "no table was written")
  return()
endif()
file(SIZE "${TABLE}" size)
math(EXPR rows "${size} / 464")
file(READ "${TABLE}" head LIMIT 1392)
string(REPLACE "\r" "" head "${head}")
message(STATUS "${TABLE}: ${size} bytes, ${rows} rows; the first rows:\n${head}")
