# The x64 build: Peekframe and the renderer stand-in for 64-bit Windows (the
# shell of 64-bit Windows loads only 64-bit in-process servers), with the
# 64-bit programs that test them. A second configure of this source tree with
# the x64 cross toolchain, built into x64/ of this build folder as part of
# every build, so both builds come out of one "cmake --build".
include(ExternalProject)
set(QUILLORA_X64_BUILD ${PROJECT_BINARY_DIR}/x64)
set(QUILLORA_BIN64 ${QUILLORA_X64_BUILD}/bin)
ExternalProject_Add(x64
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QUILLORA_X64_BUILD}
    PREFIX ${PROJECT_BINARY_DIR}/x64-stamps
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw64-toolchain.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DQUILLORA_X64=ON
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)

# 64-bit programs (and 32-bit ones that meet them) run in a 64-bit prefix.
set(QUILLORA_WINE_BITS 64)
configure_file(cmake/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run64.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE @ONLY)
set(QUILLORA_WINE_RUN64 ${PROJECT_BINARY_DIR}/wine-run64.sh)
