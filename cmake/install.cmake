# `cmake --install` lays out three components, each of which CPack turns
# into a Debian package (cmake/package.cmake):
#
#   dev    libalgif-dev       the codec for other programs: the static
#                             library, its one header, a pkg-config file and
#                             a CMake package whose imported target
#                             algif::algif brings Allegro's flags along
#   tools  algif-tools        the viewer and the converter, with man pages
#   game   pipkoro-fast-fly   the game where Debian puts games: the program
#                             in lib/games, its data in share/games, a
#                             launcher in games, a desktop entry, an icon
#                             and a man page
#
# Each component also installs its package's copyright file and changelog
# under share/doc/PACKAGE.  Every place is relative to the prefix, so
# `cmake --install build --prefix ~/.local` gives a working tree too.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PACKAGE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

# The file gzip -9n makes of SOURCE in the build tree: Debian installs man
# pages and changelogs compressed, and -n leaves out the time stamp so that
# the same source gives the same bytes.
function(gzipped_file source out_var)
  get_filename_component(name ${source} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name}.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gzipped
    COMMAND gzip -9n -c ${source} > ${out}
    DEPENDS ${source})
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# share/doc/PACKAGE: the copyright file (one for all three packages, since
# they come from one source) and the changelog, named as Debian wants it for
# a package whose version has no Debian revision.
gzipped_file(${PACKAGE_DIR}/changelog PACKAGE_CHANGELOG)
function(install_package_docs component package)
  install(FILES ${PACKAGE_DIR}/copyright ${PACKAGE_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
endfunction()

# The man page SOURCE (plain roff, named NAME.SECTION) into manSECTION.
set(PACKAGE_MAN_PAGES)
function(install_man_page component source)
  gzipped_file(${source} page)
  string(REGEX REPLACE ".*\\." "" section ${source})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
  set(PACKAGE_MAN_PAGES ${PACKAGE_MAN_PAGES} ${page} PARENT_SCOPE)
endfunction()

# `cmake --install --strip` (and CPack) strips programs of their symbols but
# leaves archives alone and keeps the compiler's .comment section in both;
# stripped files lose what Debian's own packages do not carry: an archive
# its debugging sections, every file the .comment section.  FILE is
# relative to the prefix; ARGN are further options for strip.
function(strip_more_on_install component file)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND ${CMAKE_STRIP} ${ARGN} --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()

# The packages' version is the project's; the changelog's newest entry must
# name it, or the packages would contradict their own changelog.
file(STRINGS ${PACKAGE_DIR}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "\\(${PROJECT_VERSION}\\)")
  message(FATAL_ERROR "packaging/changelog starts with '${changelog_top}': "
                      "give it an entry for version ${PROJECT_VERSION}")
endif()

# ---- dev: libalgif-dev ---------------------------------------------------

install(TARGETS algif EXPORT algifTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
strip_more_on_install(dev ${CMAKE_INSTALL_LIBDIR}/libalgif.a
                      --strip-debug --enable-deterministic-archives)
install(FILES gif_codec/algif.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)

# The pkg-config file finds its prefix from its own place, so that
# `cmake --install --prefix DIR` gives a file that points into DIR.
file(RELATIVE_PATH ALGIF_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ALGIF_PC_UP "${ALGIF_PC_UP}")
set(ALGIF_PC_PREFIX "\${pcfiledir}/${ALGIF_PC_UP}")
configure_file(cmake/algif.pc.in ${CMAKE_CURRENT_BINARY_DIR}/algif.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/algif.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(ALGIF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/algif)
install(EXPORT algifTargets NAMESPACE algif:: DESTINATION ${ALGIF_CMAKE_DIR}
        COMPONENT dev)
configure_package_config_file(cmake/algifConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/algifConfig.cmake
  INSTALL_DESTINATION ${ALGIF_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/algifConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/algifConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/algifConfigVersion.cmake
        DESTINATION ${ALGIF_CMAKE_DIR} COMPONENT dev)
install_package_docs(dev libalgif-dev)

# ---- tools: algif-tools --------------------------------------------------

foreach(tool algif-view algif-conv)
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT tools)
  strip_more_on_install(tools ${CMAKE_INSTALL_BINDIR}/${tool})
endforeach()
foreach(page algif-view.1 algif-conv.1)
  install_man_page(tools ${PACKAGE_DIR}/man/${page})
endforeach()
install_package_docs(tools algif-tools)

# ---- game: pipkoro-fast-fly ----------------------------------------------

# Where Debian puts games: the launcher in games (on a user's PATH), the
# program in lib/games (it is built for one architecture), what it reads in
# share/games.  The game reads its pictures and tune relative to its working
# folder, and Allegro reads allegro.cfg and patches.dat beside the program,
# so the launcher starts the program in the data folder and links beside the
# program lead to those two files there.
set(GAME_LAUNCHER_DIR games CACHE STRING
    "Where the game's launcher goes, relative to the prefix")
set(GAME_PROGRAM_DIR lib/games/pipkoro-fast-fly CACHE STRING
    "Where the game's program goes, relative to the prefix")
set(GAME_INSTALL_DATA_DIR share/games/pipkoro-fast-fly CACHE STRING
    "Where the game's pictures, tune and settings go, relative to the prefix")

install(TARGETS puko_fast_fly RUNTIME DESTINATION ${GAME_PROGRAM_DIR}
        COMPONENT game)
strip_more_on_install(game ${GAME_PROGRAM_DIR}/puko_fast_fly)

set(game_images)
foreach(name puko bean bean2 bean3 rbean bbean)
  list(APPEND game_images ${GAME_DATA_DIR}/img/${name}.gif)
endforeach()
install(FILES ${game_images} ${GAME_DATA_DIR}/img/bk.bmp
        DESTINATION ${GAME_INSTALL_DATA_DIR}/img COMPONENT game)
install(FILES ${GAME_DATA_DIR}/beep.mid ${GAME_DATA_DIR}/allegro.cfg
              ${GAME_PATCHES}
        DESTINATION ${GAME_INSTALL_DATA_DIR} COMPONENT game)

# Relative links and paths, worked out on a made-up root: they hold under
# any prefix.
file(RELATIVE_PATH program_to_data /${GAME_PROGRAM_DIR} /${GAME_INSTALL_DATA_DIR})
set(links ${CMAKE_CURRENT_BINARY_DIR}/game-links)
file(MAKE_DIRECTORY ${links})
foreach(file allegro.cfg patches.dat)
  if(file STREQUAL allegro.cfg OR GAME_PATCHES)
    file(CREATE_LINK ${program_to_data}/${file} ${links}/${file} SYMBOLIC)
    install(FILES ${links}/${file} DESTINATION ${GAME_PROGRAM_DIR}
            COMPONENT game)
  endif()
endforeach()

file(RELATIVE_PATH LAUNCHER_TO_DATA /${GAME_LAUNCHER_DIR} /${GAME_INSTALL_DATA_DIR})
file(RELATIVE_PATH LAUNCHER_TO_GAME /${GAME_LAUNCHER_DIR} /${GAME_PROGRAM_DIR})
configure_file(${PACKAGE_DIR}/pipkoro-fast-fly.in
               ${CMAKE_CURRENT_BINARY_DIR}/launcher/pipkoro-fast-fly @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/launcher/pipkoro-fast-fly
        DESTINATION ${GAME_LAUNCHER_DIR} COMPONENT game)

# The desktop entry names the launcher by its full path, since a prefix's
# games folder need not be on the PATH (~/.local/games is not).  That path
# is known only when installing (`--prefix` may change it), so the entry is
# written then.
set(desktop_in ${PACKAGE_DIR}/pipkoro-fast-fly.desktop.in)
set(desktop_out ${CMAKE_CURRENT_BINARY_DIR}/desktop/pipkoro-fast-fly.desktop)
install(CODE "
  set(LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${GAME_LAUNCHER_DIR}/pipkoro-fast-fly\")
  if(LAUNCHER MATCHES \" \")
    set(LAUNCHER \"\\\"\${LAUNCHER}\\\"\")
  endif()
  configure_file(${desktop_in} ${desktop_out} @ONLY)
  file(INSTALL ${desktop_out}
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/applications\")
  " COMPONENT game)
foreach(icon ${GAME_ICONS})
  get_filename_component(size_dir ${icon} DIRECTORY)
  get_filename_component(size_dir ${size_dir} NAME)
  install(FILES ${icon}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size_dir}/apps
          COMPONENT game)
endforeach()
install_man_page(game ${PACKAGE_DIR}/man/pipkoro-fast-fly.6)
install_package_docs(game pipkoro-fast-fly)

# The gzipped files are made with the rest of the build.
add_custom_target(package_docs ALL DEPENDS ${PACKAGE_CHANGELOG} ${PACKAGE_MAN_PAGES})
