# tessavar_library(NAME [DEPS...] [EXCLUDE FILES...]): one static library per folder under src/,
# made of every .cpp/.h in that folder but the EXCLUDEd ones, so adding a file needs no edit here.
# DEPS are the layers (tv_*) whose headers the folder's files include, and nothing else; outside
# libraries may be added. scripts/check-layers holds both to that.
#
# The library publishes its own folder only: build/include/NAME/<folder> is a link to
# src/<folder>, so "core/Database.h" is found by core itself and by whatever links tv_core, and
# by nothing else. A header of a layer that a target does not reach through its links does not
# build.
function(tessavar_library name)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "EXCLUDE")
  file(GLOB _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(_excluded IN LISTS _arg_EXCLUDE)
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_excluded})
  endforeach()
  set(_cpp ${_sources})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")

  file(RELATIVE_PATH _folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(_include ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(_parent ${_include}/${_folder} DIRECTORY)
  file(MAKE_DIRECTORY ${_parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${_include}/${_folder} SYMBOLIC)

  if(_cpp)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${_include})
    target_link_libraries(${name} PUBLIC ${_arg_UNPARSED_ARGUMENTS})
  else()
    # A folder with no code yet: still a target, so the others can link it.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_include})
    target_link_libraries(${name} INTERFACE ${_arg_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# tessavar_test(NAME DEPS...): one test program per folder under tests/, from every .cpp there.
function(tessavar_test name)
  file(GLOB _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE tv_testsupport ${ARGN})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESSAVAR_SOURCE_DIR=${CMAKE_SOURCE_DIR};TESSAVAR_BINARY_DIR=${CMAKE_BINARY_DIR}"
               TIMEOUT 300)
endfunction()

# tessavar_version_definitions(TARGET): the application's four version numbers
# (major.minor.bug.non-release, missing parts 0) as TESSAVAR_VERSION_MAJOR, _MINOR, _BUG,
# _NONRELEASE and the joined TESSAVAR_VERSION_TEXT.
function(tessavar_version_definitions target)
  set(_bug ${PROJECT_VERSION_PATCH})
  set(_nonrelease ${PROJECT_VERSION_TWEAK})
  if("${_bug}" STREQUAL "")
    set(_bug 0)
  endif()
  if("${_nonrelease}" STREQUAL "")
    set(_nonrelease 0)
  endif()
  target_compile_definitions(${target} PRIVATE
    TESSAVAR_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} TESSAVAR_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    TESSAVAR_VERSION_BUG=${_bug} TESSAVAR_VERSION_NONRELEASE=${_nonrelease}
    TESSAVAR_VERSION_TEXT="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${_bug}.${_nonrelease}")
endfunction()
