# Dependencies of the Windows (mingw-w64) build of the server, fetched at
# build time and never committed: Boost's header-only parts (Asio, Beast, and
# Boost.JSON compiled from its headers) from Debian's libboost1.81-dev, and
# SQLite built from the amalgamation of Debian's sqlite3 source package.
enable_language(C)
set(WIN_DEPS ${CMAKE_BINARY_DIR}/windows-deps)

# Boost alone in an include folder of its own, so /usr/include never shadows
# the mingw headers.
if(NOT EXISTS /usr/include/boost/version.hpp)
  message(FATAL_ERROR "Boost headers missing: apt-get install libboost1.81-dev")
endif()
if(NOT EXISTS ${WIN_DEPS}/boost-include/boost)
  file(MAKE_DIRECTORY ${WIN_DEPS}/boost-include)
  file(CREATE_LINK /usr/include/boost ${WIN_DEPS}/boost-include/boost SYMBOLIC)
endif()

if(NOT EXISTS ${WIN_DEPS}/sqlite/sqlite3.c)
  message(STATUS "Fetching the SQLite amalgamation from Debian's source package")
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/installer/fetch_sqlite.sh ${WIN_DEPS}/sqlite
                  RESULT_VARIABLE sqlite_rc)
  if(NOT sqlite_rc EQUAL 0)
    message(FATAL_ERROR "could not make the SQLite amalgamation")
  endif()
endif()
add_library(corvantis_sqlite3 STATIC ${WIN_DEPS}/sqlite/sqlite3.c)
target_include_directories(corvantis_sqlite3 SYSTEM PUBLIC ${WIN_DEPS}/sqlite)
target_compile_options(corvantis_sqlite3 PRIVATE -w)
target_compile_definitions(corvantis_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)

# Boost.JSON's implementation, compiled once into the server.
file(CONFIGURE OUTPUT ${WIN_DEPS}/boost_json_src.cpp CONTENT "#include <boost/json/src.hpp>\n")
target_sources(corvantis_core PRIVATE ${WIN_DEPS}/boost_json_src.cpp)

target_include_directories(corvantis_core SYSTEM PUBLIC ${WIN_DEPS}/boost-include)
target_compile_definitions(corvantis_core PUBLIC _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(corvantis_core PUBLIC corvantis_sqlite3 bcrypt ws2_32 mswsock)

# Self-contained program: no libstdc++, libgcc or winpthread DLLs beside it.
target_link_options(corvantis_core INTERFACE -static)
