# The fuzz build (FRAYMARK_FUZZ, the "fuzz" preset): the library and the
# libFuzzer programs fuzz/*_fuzzer.cc, nothing else, compiled with clang
# and AddressSanitizer and UndefinedBehaviorSanitizer. The library and Lua
# get the fuzzer's coverage instrumentation without its main; the programs
# link libFuzzer itself. Included from the top-level CMakeLists.txt after
# the source lists are made.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "FRAYMARK_FUZZ needs clang (use the fuzz preset)")
endif()

set(FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)

# Lua 5.1 from the patched sources that the .exe and the portable program
# carry, so that the interpreter's parser and VM are instrumented too and
# their memory errors are seen (UBSan without the two checks that Lua's own
# code trips; see cmake/lua.cmake).
set(FRAYMARK_LUA_CHECKED ON)
include(${CMAKE_SOURCE_DIR}/cmake/lua.cmake)
target_compile_options(lua51 BEFORE PRIVATE -fsanitize=fuzzer-no-link
                       ${FUZZ_SANITIZERS})

set(FRAYMARK_CURL_DIR ${CMAKE_SOURCE_DIR}/.deps/curl/install CACHE PATH
    "lean static libcurl built by scripts/setup")
find_package(CURL CONFIG QUIET PATHS ${FRAYMARK_CURL_DIR} NO_DEFAULT_PATH)
if(NOT CURL_FOUND)
  find_package(CURL REQUIRED)
endif()
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

add_library(fraymark STATIC ${PORTABLE_SRCS} ${PLATFORM_SRCS}
            ${CMAKE_SOURCE_DIR}/fuzz/targets.cc)
target_include_directories(fraymark PUBLIC src fuzz ${FRAYMARK_GENERATED_DIR})
# clang knows no gnu_printf format (log.h's, for mingw) and flags a
# libstdc++ 12 helper that its own stable_sort uses.
target_compile_options(fraymark PRIVATE -Wall -Wextra -Wno-ignored-attributes
                       -Wno-deprecated-declarations)
# The clang build checks the locks' annotations (base/thread_annotations.h):
# using what a lock guards without holding it is an error here.
target_compile_options(fraymark PRIVATE -Wthread-safety
                       -Werror=thread-safety)
target_compile_options(fraymark PUBLIC -fsanitize=fuzzer-no-link
                       ${FUZZ_SANITIZERS})
target_link_libraries(fraymark PUBLIC lua51 CURL::libcurl ZLIB::ZLIB
                      Threads::Threads)

file(GLOB FUZZERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzzer.cc)
foreach(src ${FUZZERS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE fraymark)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${FUZZ_SANITIZERS})
endforeach()

# The Windows files, which this build does not compile, get the same lock
# analysis: clang reads each one as the .exe's compiler sees it (the
# mingw-w64 target, with the -posix libstdc++ that has std::mutex), checking
# only, so that a lock used wrongly there fails this build too.
file(GLOB WIN_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/*_win.cc)
list(FILTER WIN_SRCS EXCLUDE REGEX "_test\\.cc$")
file(GLOB MINGW_CXX_INCLUDE LIST_DIRECTORIES true
     /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++)
list(SORT MINGW_CXX_INCLUDE)
list(GET MINGW_CXX_INCLUDE -1 MINGW_CXX_INCLUDE)
if(NOT IS_DIRECTORY "${MINGW_CXX_INCLUDE}")
  message(FATAL_ERROR "no mingw-w64 -posix C++ headers: run scripts/setup")
endif()
file(GLOB_RECURSE SRC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.h)
set(WIN_STAMPS)
foreach(src ${WIN_SRCS})
  get_filename_component(name ${src} NAME_WE)
  set(stamp ${CMAKE_BINARY_DIR}/threads_${name}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_CXX_COMPILER} --target=x86_64-w64-mingw32 -std=c++23
            -nostdinc++ -isystem ${MINGW_CXX_INCLUDE}
            -isystem ${MINGW_CXX_INCLUDE}/x86_64-w64-mingw32
            -isystem ${MINGW_CXX_INCLUDE}/backward
            -I${CMAKE_SOURCE_DIR}/src -I${FRAYMARK_GENERATED_DIR}
            -fsyntax-only -Wthread-safety -Werror=thread-safety
            -Wno-ignored-attributes ${src}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${src} ${SRC_HEADERS}
    COMMENT "Checking the locks of ${name}.cc for Windows"
    VERBATIM)
  list(APPEND WIN_STAMPS ${stamp})
endforeach()
add_custom_target(check_threads_win ALL DEPENDS ${WIN_STAMPS})
