# TinyXML (Debian's source package, fetched by scripts/setup.sh) and
# GoogleTest (the machine's source), both built with the cross toolchain.
set(TINYXML_DIR ${PROJECT_SOURCE_DIR}/third_party/tinyxml)
if(NOT EXISTS ${TINYXML_DIR}/tinyxml.cpp)
    message(FATAL_ERROR "TinyXML source missing in ${TINYXML_DIR}: run scripts/test.sh or scripts/demo.sh, which fetch it")
endif()
add_library(tinyxml STATIC
    ${TINYXML_DIR}/tinyxml.cpp ${TINYXML_DIR}/tinyxmlparser.cpp
    ${TINYXML_DIR}/tinyxmlerror.cpp ${TINYXML_DIR}/tinystr.cpp)
target_compile_definitions(tinyxml PUBLIC TIXML_USE_STL)
target_include_directories(tinyxml SYSTEM PUBLIC ${TINYXML_DIR})

set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source")
if(EXISTS ${GTEST_SOURCE_DIR}/CMakeLists.txt)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    message(FATAL_ERROR "GoogleTest source not found in ${GTEST_SOURCE_DIR}")
endif()

# liblzma (Debian's xz-utils) and the differ (Debian's bsdiff, made a library
# by scripts/patches/bsdiff-library.patch), fetched by scripts/setup.sh: the
# patches and compressed copies of an update. Static, with their own warnings.
if(NOT QUILLORA_X64)
    set(XZ_DIR ${PROJECT_SOURCE_DIR}/third_party/xz)
    set(BSDIFF_DIR ${PROJECT_SOURCE_DIR}/third_party/bsdiff)
    if(NOT EXISTS ${XZ_DIR}/src/liblzma/api/lzma.h OR NOT EXISTS ${BSDIFF_DIR}/bsdiff.h)
        message(FATAL_ERROR "liblzma or bsdiff source missing in ${PROJECT_SOURCE_DIR}/third_party: run scripts/test.sh or scripts/demo.sh, which fetch them")
    endif()
    set(BUILD_TESTING OFF)
    set(BUILD_SHARED_LIBS OFF)
    add_subdirectory(${XZ_DIR} ${PROJECT_BINARY_DIR}/xz EXCLUDE_FROM_ALL)
    unset(BUILD_TESTING)
    unset(BUILD_SHARED_LIBS)
    # Its own project keeps the API folder private.
    target_include_directories(liblzma SYSTEM INTERFACE $<BUILD_INTERFACE:${XZ_DIR}/src/liblzma/api>)

    add_library(bsdiff STATIC ${BSDIFF_DIR}/bsdiff.c ${BSDIFF_DIR}/bspatch.c)
    target_include_directories(bsdiff SYSTEM PUBLIC ${BSDIFF_DIR})
endif()
