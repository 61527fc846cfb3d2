# tessavar_library(NAME DEPS...): one static library per folder under src/, made of every
# .cpp/.h in that folder, so adding a file needs no edit here.
function(tessavar_library name)
  file(GLOB _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER _sources INCLUDE REGEX ".*")
  set(_cpp ${_sources})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(_cpp)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    # A folder with no code yet: still a target, so the others can link it.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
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
