# What the cross toolchain files (toolchain-ARCH.cmake) share.  Libraries
# come from Debian's multiarch directories (/usr/lib/TRIPLET, installed by
# scripts/install-cross.sh), except Allegro's headers, pkg-config file and
# link library, which come from the sysroot that script unpacks, as its -dev
# package cannot sit beside the native one.  Programs run under qemu-user
# through the target's own loader, with the target's libraries only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ALGIF_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ALGIF_CROSS_TRIPLET}-g++)

# The Debian multiarch name (i386's differs from its compiler's triplet):
# libraries and packages' CMake files are looked for in /usr/lib/NAME, so
# never in the native /usr/lib/x86_64-linux-gnu.
if(ALGIF_CROSS_ARCH STREQUAL "i386")
  set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
else()
  set(CMAKE_LIBRARY_ARCHITECTURE ${ALGIF_CROSS_TRIPLET})
endif()
set(multiarch /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})

get_filename_component(ALGIF_CROSS_SYSROOT
  "${CMAKE_CURRENT_LIST_DIR}/../build/cross/${ALGIF_CROSS_ARCH}/sysroot" ABSOLUTE)
set(ENV{PKG_CONFIG_LIBDIR} ${ALGIF_CROSS_SYSROOT}${multiarch}/pkgconfig)
# pkg-config then names the sysroot's include folder, which the compiler
# searches before /usr/include, where the native Allegro headers (which say
# little-endian) lie.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${ALGIF_CROSS_SYSROOT})
# The picture libraries of algif-conv (libpng, zlib, stb) are unpacked there
# too, and found before anything in the native folders.
list(PREPEND CMAKE_PREFIX_PATH ${ALGIF_CROSS_SYSROOT}/usr)
# libpng's own dependency, zlib's run-time library, lies in the sysroot's
# /lib: the linker is told where to follow it.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${ALGIF_CROSS_SYSROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE}")

set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-${ALGIF_CROSS_ARCH} ${ALGIF_CROSS_LOADER}
    --library-path ${multiarch}:${ALGIF_CROSS_SYSROOT}${multiarch})
