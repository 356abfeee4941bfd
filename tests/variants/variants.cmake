# The builds of dirplot that the suites run, made here for both targets'
# test builds (tests/CMakeLists.txt, tests/wine/tools/CMakeLists.txt
# include this file):
#   dirplot-tiny (POSIX)  name and column stacks of two slots, so that every
#                         run grows them; its core, dirplot_core_tiny, is
#                         what the test binaries link too;
#   dirplot-ra-on         the read-ahead forced on: readers from the first
#                         directory, with tight bounds (readahead_modes.cpp);
#   dirplot-ra-off        the read-ahead forced off;
#   dirplot-faults        one system call of its run failing as its
#                         environment says (fault_inject_posix.cpp,
#                         fault_inject_win32.cpp);
#   dirplot-faults-ra     the same with the read-ahead forced on.
# The listing tests run the shipped build, tiny and both read-ahead builds,
# and each must print what the shipped build prints; the fault sweeps run
# the fault builds. In the cross build they land next to dirplot.exe.

if(NOT WIN32)
  # The search's invariants checked after every step, as in both read-ahead
  # builds.
  add_library(dirplot_core_tiny STATIC ${DIRPLOT_CORE} ${DIRPLOT_TUNING})
  target_include_directories(dirplot_core_tiny PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(dirplot_core_tiny PRIVATE NAME_SLOTS_INITIAL=2 COLUMNS_INITIAL=2 DIRPLOT_SEARCH_CHECK)
  target_link_libraries(dirplot_core_tiny PUBLIC Threads::Threads)
  add_executable(dirplot-tiny ${PROJECT_SOURCE_DIR}/listing/main.cpp)
  target_link_libraries(dirplot-tiny PRIVATE dirplot_core_tiny)
endif()

foreach(mode on off)
  add_library(dirplot_core_ra_${mode} STATIC ${DIRPLOT_CORE} ${CMAKE_CURRENT_LIST_DIR}/readahead_modes.cpp)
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

if(WIN32)
  set(fault_inject ${CMAKE_CURRENT_LIST_DIR}/fault_inject_win32.cpp)
else()
  set(fault_inject ${CMAKE_CURRENT_LIST_DIR}/fault_inject_posix.cpp)
endif()
add_executable(dirplot-faults ${PROJECT_SOURCE_DIR}/listing/main.cpp ${fault_inject})
target_link_libraries(dirplot-faults PRIVATE dirplot_core)
add_executable(dirplot-faults-ra ${PROJECT_SOURCE_DIR}/listing/main.cpp ${fault_inject})
target_link_libraries(dirplot-faults-ra PRIVATE dirplot_core_ra_on)

if(WIN32)
  set_target_properties(dirplot-ra-on dirplot-ra-off dirplot-faults dirplot-faults-ra
    PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endif()
