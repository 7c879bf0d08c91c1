# SPDX-License-Identifier: Apache-2.0
# The labels of the GoogleTest cases, read by ctest once the cases of
# quendrel_tests are known (their names are in quendrel_tests_TESTS). Every
# test of the tree carries one of the kinds
#   unit       one routine or library, in the test's own process
#   tool       whole runs of the built quendrel (or a program made to fail)
#   companion  whole runs of the companions and the installation
#   python     the Python package and quendrel-plot
# and may carry besides
#   slow       a second or more in the plain build (`quick` leaves them out)
#   transform  depends on which butterfly the transform uses (the fft-sse2
#              and fft-scalar presets run these only)
# A case is `unit` unless its suite is listed below. The other tests get
# their labels where they are added (tests/, python/). `.ci/run` fails on a
# test that has no kind.

# Suites that run the tool or the crash probe as programs.
set(tool_suites ReadFailures SuccessfulRun RecordLimit TableRuns TableFaults RealRecords
  FrameList SignalReport Jobs)
# Suites that run quendrel-import or quendrel-bands as programs (or mostly so).
set(companion_suites ImportCli ImportWild Waveforms BandsTool SpectrumTool
  BatchBands BatchCatalogue BatchDeadWorkers BatchInside BatchOptions)
# Suites that run whole catalogues through quendrel-batch, with stops, kills
# and time limits: slow, and run alone so that the load of other tests does
# not move their timing.
set(serial_suites BatchBands BatchCatalogue BatchDeadWorkers BatchInside)
# Suites whose results pass through the transform.
set(transform_suites Fft Spectrum TransformLength BandSplit Synthesis Decompose
  SuccessfulRun RecordLimit TableRuns RealRecords BandsTool Engine Jobs Spectra SpectrumTool)
# Single cases of a second or more (RelWithDebInfo, one core).
set(slow_cases
  Field.RandomDoublesMatchTheCLibrary
  Field.EveryExactTieGoesToTheEvenDigit
  Field.NearRoundingBoundariesMatchTheCLibrary
  RealRecords.ColumnsAddUpToTheBandPassedRecord
  RealRecords.SameTablesWithThePlainVariantsOfTheMathLibrary
  Decompose.BitForBitAsTheLiteralRoutines
  Engine.SameBitsAsTheToolsRun
  Jobs.EveryCaseTwiceInOneProcessAsInAFreshOne
  Spectra.RealRecordsBandsAddUpAndEachBandIsItsOwnSignal
  Oscillator.FinelySampledSineAtAndOffResonance)

foreach(name IN LISTS quendrel_tests_TESTS)
  # Parameterised cases read Prefix/Suite.Case/N.
  string(REGEX REPLACE "^([^/]*/)?([^./]+)\\..*$" "\\2" suite "${name}")
  string(REGEX REPLACE "^([^/]*/)?([^/]+)(/.*)?$" "\\2" case "${name}")
  list(FIND tool_suites "${suite}" tool)
  list(FIND companion_suites "${suite}" companion)
  list(FIND transform_suites "${suite}" transform)
  list(FIND slow_cases "${case}" slow)
  list(FIND serial_suites "${suite}" serial)
  set(labels unit)
  if(tool GREATER -1)
    set(labels tool)
  elseif(companion GREATER -1)
    set(labels companion)
  endif()
  if(transform GREATER -1)
    list(APPEND labels transform)
  endif()
  if(slow GREATER -1 OR serial GREATER -1)
    list(APPEND labels slow)
  endif()
  set_tests_properties("${name}" PROPERTIES LABELS "${labels}")
  if(serial GREATER -1)
    set_tests_properties("${name}" PROPERTIES RUN_SERIAL ON)
  endif()
endforeach()
