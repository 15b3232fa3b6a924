# Debian packages, one per install component (cmake/install.cmake):
# pipkoro-fast-fly, libalgif-dev and algif-tools.  `cpack -G DEB` in a build
# tree makes them; scripts/build-packages.sh does it in a tree configured
# for /usr (the library then lands in Debian's multiarch folder) with
# Debian's compiler flags, and is the command to use.  The programs are
# stripped on the way in.  Library dependencies of the programs come from
# dpkg-shlibdeps (algif-tools: Allegro's), but for the picture libraries
# that algif-conv opens itself (libpng16-16, libstb0), which are read from
# their packages' shlibs files; the others (what the programs start, what
# the header and the CMake package need) are stated here.
set(PACKAGE_MAINTAINER
    "Pipkoro Fast Fly maintainers <maintainers@pipkoro-fast-fly.example>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME pipkoro-fast-fly)
set(CPACK_PACKAGE_VENDOR "The Pipkoro Fast Fly developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE pipkoro-fast-fly)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Files root-owned with the usual modes whatever the builder's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME pipkoro-fast-fly)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_GAME_PACKAGE_SHLIBDEPS ON)
# The message boxes (welcome, rules, levels, score) are xmessage windows
# that Allegro starts.
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "x11-utils")
set(CPACK_DEBIAN_GAME_DESCRIPTION
"bean-catching arcade game with a falling chick
Pipkoro, a round chick, drops from the top of the screen again and again,
ever faster. Steer it left and right with the arrow keys to catch the beans
on the field: green beans score, red beans give a life, black beans cost one.
Three levels, each with a time limit and a score to reach; a short piano
tune plays at every catch.

The game runs in a 640x480 window and is built on the Allegro 4 library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libalgif-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# algif.h includes allegro.h, algif.pc requires allegro's, and the CMake
# package finds Allegro through pkg-config.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "liballegro4-dev, pkg-config")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"GIF codec for the Allegro 4 game library (development files)
algif reads GIF87a and GIF89a pictures and animations (interlace, local
colour tables, transparency, disposal, loop count), draws their frames onto
Allegro bitmaps of any colour depth and writes GIF89a files. After
algif_init(), Allegro's load_bitmap() and save_bitmap() read and write
files named .gif, and datafiles can hold GIF objects.

This package holds the static library, its header algif.h, a pkg-config
file (pkg-config algif) and a CMake package (find_package(algif)).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME algif-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
# algif-conv opens libpng and stb_image when a picture needs them
# (cmake/tools.cmake) instead of linking them, so dpkg-shlibdeps, which
# reads what a program links, does not see them.  The package depends on
# them as dpkg-shlibdeps would have: as the shlibs file of the package that
# holds each library asks.  (Packages are built on Debian only; elsewhere
# there is no dpkg-query, and nothing to ask.)
find_program(DPKG_QUERY dpkg-query)
function(shlibs_dependency library soname out_var)
  get_filename_component(file ${library} REALPATH)
  execute_process(COMMAND ${DPKG_QUERY} --search ${file}
                  OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
  # "PACKAGE[:ARCH]: FILE"
  if(failed OR NOT owner MATCHES "^([^ ,]+): ")
    message(FATAL_ERROR "no installed package holds ${file} (dpkg-query --search)")
  endif()
  set(package ${CMAKE_MATCH_1})
  execute_process(COMMAND ${DPKG_QUERY} --control-show ${package} shlibs
                  OUTPUT_VARIABLE shlibs RESULT_VARIABLE failed ERROR_QUIET)
  # A line "NAME VERSION DEPENDENCY" for the soname NAME.so.VERSION.
  string(REGEX REPLACE "^(.*)\\.so\\.(.*)$" "\\1 \\2" key ${soname})
  string(REPLACE "." "\\." key ${key})
  if(failed OR NOT shlibs MATCHES "(^|\n)${key} ([^\n]+)")
    message(FATAL_ERROR "${package}'s shlibs file names no ${soname}")
  endif()
  set(${out_var} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()
if(DPKG_QUERY)
  shlibs_dependency(${PNG_LIBRARY} ${PNG_SONAME} png_dependency)
  shlibs_dependency(${STB_LIBRARY} ${STB_SONAME} stb_dependency)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${png_dependency}, ${stb_dependency}")
endif()
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"GIF viewer and converter built on the algif codec
Two small programs built on algif, the GIF codec for the Allegro 4 library.

algif-view plays a GIF, still or animated, in a window at its frame delays;
keys pause it and step through the frames.

algif-conv converts pictures to and from GIF (reading PNG, JPEG, BMP, TGA,
PCX and LBM; writing PNG, BMP, PCX and TGA) with exact colours, keeps every
frame of an animation, makes GIFs smaller, splits an animation into one
picture per frame and joins pictures into one. It needs no display.")

include(CPack)
