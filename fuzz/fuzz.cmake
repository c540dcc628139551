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

# Lua 5.1 from the sources that scripts/setup fetches, so that the
# interpreter's parser is instrumented too and its memory errors are seen.
# Lua's own code relies on casts of out-of-range numbers, which it does not
# promise to be defined, so it gets AddressSanitizer only.
set(LUA_SRC_DIR ${CMAKE_SOURCE_DIR}/.deps/lua5.1/src CACHE PATH "Lua 5.1 sources")
if(NOT EXISTS ${LUA_SRC_DIR}/lua.h)
  message(FATAL_ERROR "Lua sources not found in ${LUA_SRC_DIR}: run scripts/setup")
endif()
file(GLOB FUZZ_LUA_SRCS ${LUA_SRC_DIR}/*.c)
list(FILTER FUZZ_LUA_SRCS EXCLUDE REGEX "/(lua|luac|print)\\.c$")
add_library(lua51 STATIC ${FUZZ_LUA_SRCS})
target_include_directories(lua51 SYSTEM PUBLIC ${LUA_SRC_DIR})
# Its API checks are on (they are asserts, hence -UNDEBUG): a call of ours
# that misuses the stack stops the fuzzer instead of corrupting memory
# quietly.
target_compile_definitions(lua51 PRIVATE LUA_USE_POSIX LUA_USE_APICHECK)
target_compile_options(lua51 PRIVATE -w -UNDEBUG
                       -fsanitize=fuzzer-no-link,address)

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
