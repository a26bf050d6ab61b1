# nlohmann/json (header-only): its CMake package, or the folder NLOHMANN_JSON_INCLUDE_DIR that
# holds nlohmann/json.hpp. A cross build cannot use the build machine's package, whose include
# folder is /usr/include with the machine's own C library in it: it sees the nlohmann folder
# alone, through a folder of the build's own.
find_package(nlohmann_json 3 QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
  if(NOT NLOHMANN_JSON_INCLUDE_DIR)
    message(FATAL_ERROR "nlohmann/json not found (nlohmann-json3-dev; or set NLOHMANN_JSON_INCLUDE_DIR)")
  endif()
  set(json_stage ${NLOHMANN_JSON_INCLUDE_DIR})
  if(CMAKE_CROSSCOMPILING)
    set(json_stage ${CMAKE_BINARY_DIR}/third_party/include)
    file(MAKE_DIRECTORY ${json_stage})
    file(CREATE_LINK ${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${json_stage}/nlohmann SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${json_stage})
endif()
