# The native fuzz targets (tests/fuzz/native): a configure of that folder
# with the machine's clang, built into fuzz-native/ of this build folder as
# part of every build, as the x64 build is.
include(ExternalProject)
find_program(QUILLORA_FUZZ_CC NAMES clang-14 clang NO_CMAKE_FIND_ROOT_PATH)
find_program(QUILLORA_FUZZ_CXX NAMES clang++-14 clang++ NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUILLORA_FUZZ_CC OR NOT QUILLORA_FUZZ_CXX)
    message(FATAL_ERROR "clang (clang-14 with libclang-rt-14-dev) is missing: run scripts/test.sh, which installs it")
endif()
set(QUILLORA_FUZZ_NATIVE_BIN ${PROJECT_BINARY_DIR}/fuzz-native)
set(QUILLORA_FUZZ_NATIVE_TARGETS patch programpatch xz der version pipe multipart)
ExternalProject_Add(fuzz_native
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/fuzz/native
    BINARY_DIR ${QUILLORA_FUZZ_NATIVE_BIN}
    PREFIX ${PROJECT_BINARY_DIR}/fuzz-native-stamps
    CMAKE_ARGS -DCMAKE_C_COMPILER=${QUILLORA_FUZZ_CC} -DCMAKE_CXX_COMPILER=${QUILLORA_FUZZ_CXX}
               -DCMAKE_BUILD_TYPE=
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
