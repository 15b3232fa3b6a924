# The game, and what it reads at run time.  The build directory is ready to
# play from: the pictures and the tune are made from assets/ beside the
# executable, and so is the patch set that Allegro's MIDI player (DIGMID)
# looks for in the executable's folder.

# The pictures and the tune, from readable sources (see assets/README.md).
add_executable(make_assets tools/make_assets.cpp)
target_link_libraries(make_assets PRIVATE algif program_kit)
target_compile_options(make_assets PRIVATE ${PROJECT_WARNINGS})

file(GLOB GAME_SPRITE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/assets/sprites/*.txt)
set(GAME_DATA_DIR ${CMAKE_CURRENT_BINARY_DIR})
set(GAME_ASSETS)
foreach(name puko bean bean2 bean3 rbean bbean)
  list(APPEND GAME_ASSETS ${GAME_DATA_DIR}/img/${name}.gif)
endforeach()
list(APPEND GAME_ASSETS ${GAME_DATA_DIR}/img/bk.bmp ${GAME_DATA_DIR}/beep.mid)
add_custom_command(
  OUTPUT ${GAME_ASSETS}
  COMMAND make_assets ${CMAKE_CURRENT_SOURCE_DIR}/assets ${GAME_DATA_DIR}
  DEPENDS make_assets ${GAME_SPRITE_SOURCES}
          ${CMAKE_CURRENT_SOURCE_DIR}/assets/beep.notes
  COMMENT "Making the game's pictures and tune from assets/")

# patches.dat: only the instruments beep.mid uses, grabbed from Debian's
# freepats with Allegro's pat2dat.  pat2dat resolves patch paths relative to
# its index file and ignores the index's "dir" line, so it gets a copy of the
# index beside links to the patch folders.
set(FREEPATS_DIR /usr/share/midi/freepats)
set(FREEPATS_INDEX /etc/timidity/freepats.cfg)
find_program(PAT2DAT pat2dat)
if(PAT2DAT AND EXISTS ${FREEPATS_INDEX})
  set(index_dir ${CMAKE_CURRENT_BINARY_DIR}/freepats-index)
  file(MAKE_DIRECTORY ${index_dir})
  file(READ ${FREEPATS_INDEX} index)
  string(REGEX REPLACE "(^|\n)dir [^\n]*" "\\1" index "${index}")
  file(WRITE ${index_dir}/freepats.cfg "${index}")
  foreach(folder Tone_000 Drum_000)
    file(CREATE_LINK ${FREEPATS_DIR}/${folder} ${index_dir}/${folder} SYMBOLIC)
  endforeach()
  add_custom_command(
    OUTPUT ${GAME_DATA_DIR}/patches.dat
    COMMAND ${CMAKE_COMMAND} -E remove -f ${GAME_DATA_DIR}/patches.dat
    COMMAND ${PAT2DAT} -o ${GAME_DATA_DIR}/patches.dat
            ${index_dir}/freepats.cfg ${GAME_DATA_DIR}/beep.mid > /dev/null
    DEPENDS ${GAME_DATA_DIR}/beep.mid
    COMMENT "Grabbing the tune's instruments into patches.dat")
  list(APPEND GAME_ASSETS ${GAME_DATA_DIR}/patches.dat)
  set(GAME_PATCHES ${GAME_DATA_DIR}/patches.dat)
else()
  message(WARNING "pat2dat or freepats missing: no patches.dat, the game "
                  "will run without its tune (scripts/install-deps.sh)")
endif()
add_custom_target(game_assets ALL DEPENDS ${GAME_ASSETS})

# The game, its recorder (F12, F9), which runs two threads of its own, its
# settings file and its enlarged window.
find_package(Threads REQUIRED)
# The game's files but its main one (game/), compiled once for the game,
# its tests and its benchmark.
add_library(game_parts OBJECT game/recorder.cpp game/recorder_logic.cpp game/game_settings.cpp)
target_include_directories(game_parts PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                                             ${CMAKE_CURRENT_SOURCE_DIR}/game)
target_link_libraries(game_parts PUBLIC algif program_kit PkgConfig::ALLEGRO Threads::Threads)
target_compile_options(game_parts PRIVATE ${PROJECT_WARNINGS})
add_executable(puko_fast_fly puko_fast_fly.cpp)
target_link_libraries(puko_fast_fly PRIVATE game_parts)
target_compile_options(puko_fast_fly PRIVATE ${PROJECT_WARNINGS})
add_dependencies(puko_fast_fly game_assets)
# The main file without main, for the programs that drive the game's rules
# and frame themselves (PUKO_FAST_FLY_NO_MAIN).
add_library(game_without_main OBJECT puko_fast_fly.cpp)
target_compile_definitions(game_without_main PUBLIC PUKO_FAST_FLY_NO_MAIN)
# (Object files go only to programs that name their library, so those programs
# name game_parts too.)
target_link_libraries(game_without_main PUBLIC game_parts)
target_compile_options(game_without_main PRIVATE ${PROJECT_WARNINGS})

# Allegro reads allegro.cfg from the executable's folder.  The game asks for
# GFX_AUTODETECT, which on X may pick a full-screen mode that grabs keyboard
# and pointer; the message boxes are separate windows and would be out of
# reach, so the build directory's configuration asks for a window.
file(WRITE ${GAME_DATA_DIR}/allegro.cfg
     "[graphics]\ngfx_card = XWIN\n")

# The desktop icon: the character's picture on a transparent square, written
# as PNG by make_icon (the codec reads the GIF, libpng writes the PNG; only
# this build tool links libpng).  Icon themes file icons by exact size:
# 72x72 holds the 70x65 picture as it is, 256x256 holds it three times
# enlarged.
find_package(PNG REQUIRED)
add_executable(make_icon tools/make_icon.cpp)
target_link_libraries(make_icon PRIVATE algif program_kit PNG::PNG)
target_compile_options(make_icon PRIVATE ${PROJECT_WARNINGS})
set(GAME_ICONS)
foreach(size_scale 72:1 256:3)
  string(REPLACE ":" ";" size_scale ${size_scale})
  list(GET size_scale 0 size)
  list(GET size_scale 1 scale)
  set(icon ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/pipkoro-fast-fly.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory icons/${size}x${size}
    COMMAND make_icon ${GAME_DATA_DIR}/img/puko.gif ${size} ${scale} ${icon}
    DEPENDS make_icon ${GAME_DATA_DIR}/img/puko.gif
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Making the ${size}x${size} desktop icon from img/puko.gif")
  list(APPEND GAME_ICONS ${icon})
endforeach()
add_custom_target(game_icons ALL DEPENDS ${GAME_ICONS})
add_dependencies(game_icons game_assets)
