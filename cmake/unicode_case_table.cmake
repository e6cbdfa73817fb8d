# Unicode case tables for text_case_table.cpp.
#
# The Windows build has no ICU: its case mapping (server/platform/text_case.h)
# comes from tables that cmake/unicode_case_gen.cmake writes at build time from
# the Unicode Character Database. The files are taken from UNICODE_DATA_DIR,
# by default /usr/share/unicode, where Debian's unicode-data package installs
# them; a build host without that package needs the three files
# (UnicodeData.txt, SpecialCasing.txt, DerivedCoreProperties.txt) of the same
# Unicode version as the Linux build's ICU, and UNICODE_DATA_DIR set to their
# folder.
#
# On Linux the server uses ICU; when the files are present the table
# implementation is still built into the unit tests, which compare it with ICU.
set(UNICODE_DATA_DIR "/usr/share/unicode" CACHE PATH "Folder of UnicodeData.txt, SpecialCasing.txt and DerivedCoreProperties.txt")
set(UNICODE_CASE_DIR ${CMAKE_BINARY_DIR}/generated)
set(UNICODE_CASE_INC ${UNICODE_CASE_DIR}/unicode_case_table.inc)

function(add_unicode_case_table target)
  if(NOT TARGET unicode_case_table)
    add_custom_command(
      OUTPUT ${UNICODE_CASE_INC}
      COMMAND ${CMAKE_COMMAND} -DUCD=${UNICODE_DATA_DIR} -DOUT=${UNICODE_CASE_INC}
              -P ${CMAKE_SOURCE_DIR}/cmake/unicode_case_gen.cmake
      DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unicode_case_gen.cmake
              ${UNICODE_DATA_DIR}/UnicodeData.txt ${UNICODE_DATA_DIR}/SpecialCasing.txt
              ${UNICODE_DATA_DIR}/DerivedCoreProperties.txt
      COMMENT "Generating the Unicode case tables"
      VERBATIM)
    add_custom_target(unicode_case_table DEPENDS ${UNICODE_CASE_INC})
  endif()
  add_dependencies(${target} unicode_case_table)
  target_include_directories(${target} PRIVATE ${UNICODE_CASE_DIR})
endfunction()

if(WIN32)
  add_unicode_case_table(corvantis_core)
elseif(CORVANTIS_TESTS AND EXISTS ${UNICODE_DATA_DIR}/UnicodeData.txt)
  add_unicode_case_table(unit_tests)
  target_sources(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/server/platform/text_case_table.cpp)
  target_compile_definitions(unit_tests PRIVATE CV_TEXT_CASE_TABLE_TEST CV_HAVE_CASE_TABLE)
endif()
