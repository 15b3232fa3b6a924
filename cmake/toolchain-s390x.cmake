# Cross build for s390x (big-endian, 64-bit) with Debian's cross compiler;
# scripts/test-cross.sh uses it, scripts/install-cross.sh installs what it
# needs.
set(ALGIF_CROSS_ARCH s390x)
set(ALGIF_CROSS_TRIPLET s390x-linux-gnu)
set(ALGIF_CROSS_LOADER /usr/lib/s390x-linux-gnu/ld64.so.1)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
