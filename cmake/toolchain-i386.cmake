# Cross build for i386 (little-endian, 32-bit) with Debian's cross compiler;
# scripts/test-cross.sh uses it, scripts/install-cross.sh installs what it
# needs.
set(ALGIF_CROSS_ARCH i386)
set(ALGIF_CROSS_TRIPLET i686-linux-gnu)
set(ALGIF_CROSS_LOADER /usr/lib/i386-linux-gnu/ld-linux.so.2)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
