# A Windows build made here runs its test programs under Wine (wine64), through the wrapper
# tests/wine/wine-run.sh: a prefix of the build's own, headless, without Wine's chatter.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING) OR CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()
find_program(WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(WINE64 NAMES wine64)
if(NOT WINE64)
  message(STATUS "wine64 not found: the Windows tests are built but not run")
  return()
endif()
get_filename_component(wine_dir ${WINE64} DIRECTORY)
find_program(WINESERVER NAMES wineserver wineserver64 PATHS ${wine_dir} NO_DEFAULT_PATH)
find_program(WINESERVER NAMES wineserver)
set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix of this build's tests")
configure_file(${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
