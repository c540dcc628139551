# Lua 5.1 compiled from the sources that scripts/setup unpacks into
# .deps/lua5.1: Debian's lua5.1 source package with Debian's patches. The
# programs that carry their own copy of Lua (the .exe, the portable Linux
# program) link this target, and so do the sanitizer and fuzz builds, so
# that the interpreter they test is the one players get. Defines the
# static library target lua51.
#
# Every build compiles the same files with the same luaconf.h and no
# configuration macros of its own (numbers are doubles everywhere), except
# that the checked builds (FRAYMARK_LUA_CHECKED) turn Lua's API checks
# into assertions, so that a call of ours that misuses the stack stops
# there instead of corrupting memory quietly.
set(LUA_SRC_DIR ${CMAKE_SOURCE_DIR}/.deps/lua5.1/src CACHE PATH
    "Lua 5.1 sources (Debian's, patched)")
if(NOT EXISTS ${LUA_SRC_DIR}/lua.h)
  message(FATAL_ERROR "Lua sources not found in ${LUA_SRC_DIR}: run scripts/setup")
endif()
# A tree from before scripts/setup applied Debian's patches lacks the fix
# of the stack overflow in vararg functions (CVE-2014-5461): a crafted
# file would write past the end of the interpreter's stack.
file(STRINGS ${LUA_SRC_DIR}/ldo.c LUA_VARARG_FIX
     REGEX "luaD_checkstack\\(L, p->maxstacksize \\+ p->numparams\\)")
if(NOT LUA_VARARG_FIX)
  message(FATAL_ERROR "the Lua sources in ${LUA_SRC_DIR} lack the fix of the "
          "stack overflow in vararg functions (CVE-2014-5461): run "
          "scripts/setup, which replaces them with Debian's patched sources")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${LUA_SRC_DIR}/ldo.c)

file(GLOB LUA_SRCS ${LUA_SRC_DIR}/*.c)
list(FILTER LUA_SRCS EXCLUDE REGEX "/(lua|luac|print)\\.c$")
add_library(lua51 STATIC ${LUA_SRCS})
target_include_directories(lua51 SYSTEM PUBLIC ${LUA_SRC_DIR})
target_compile_options(lua51 PRIVATE -w)
if(NOT WIN32)
  target_link_libraries(lua51 PUBLIC m)
endif()
if(NOT CMAKE_BUILD_TYPE MATCHES "Debug")
  target_compile_options(lua51 PRIVATE -O2)
endif()
option(FRAYMARK_LUA_CHECKED "compile Lua with its API checks as assertions" OFF)
if(FRAYMARK_LUA_CHECKED)
  target_compile_definitions(lua51 PRIVATE LUA_USE_APICHECK)
  # Lua 5.1 relies on two things that C leaves undefined: casting a number
  # out of an int's range to int (lua_number2int, for table keys), and int
  # arithmetic that wraps around on what that gives (luaH_getnum's test
  # for the array part). UndefinedBehaviorSanitizer leaves those two
  # checks out for Lua and keeps the others.
  target_compile_options(lua51 PRIVATE -UNDEBUG
    -fno-sanitize=signed-integer-overflow,float-cast-overflow)
endif()
