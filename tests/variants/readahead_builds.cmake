# The program with its read-ahead forced on (readers from the first
# directory, with tight bounds) and forced off, in both targets' test
# builds (tests/CMakeLists.txt, tests/wine/tools/CMakeLists.txt): the
# listing tests run against both, and each must print what the shipped
# build prints. Their tuning is tests/variants/readahead_modes.cpp.
foreach(mode on off)
  add_library(dirplot_core_ra_${mode} STATIC ${DIRPLOT_CORE} ${PROJECT_SOURCE_DIR}/tests/variants/readahead_modes.cpp)
  target_include_directories(dirplot_core_ra_${mode} PUBLIC ${PROJECT_SOURCE_DIR})
  if(NOT WIN32)
    target_link_libraries(dirplot_core_ra_${mode} PUBLIC Threads::Threads)
  endif()
  add_executable(dirplot-ra-${mode} ${PROJECT_SOURCE_DIR}/listing/main.cpp)
  target_link_libraries(dirplot-ra-${mode} PRIVATE dirplot_core_ra_${mode})
endforeach()
# Both check the engine's and the search's invariants after every step.
target_compile_definitions(dirplot_core_ra_on PRIVATE DIRPLOT_READAHEAD=1 RA_CHECK DIRPLOT_SEARCH_CHECK)
target_compile_definitions(dirplot_core_ra_off PRIVATE DIRPLOT_READAHEAD=0 RA_CHECK DIRPLOT_SEARCH_CHECK)
