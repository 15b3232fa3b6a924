# Two programs built on the codec: an animated GIF viewer (needs a display)
# and a picture converter (runs without one).
# Their names say whose they are: Debian's gifsicle already has a gifview.
foreach(tool algif-view algif-conv)
  string(REPLACE "-" "_" source ${tool})
  add_executable(${tool} tools/${source}.cpp)
  target_link_libraries(${tool} PRIVATE algif program_kit)
  target_compile_options(${tool} PRIVATE ${PROJECT_WARNINGS})
  # --version prints the project's version, set once in project().
  target_compile_definitions(${tool} PRIVATE TOOLS_VERSION="${PROJECT_VERSION}")
endforeach()
# algif-conv's commands each do their job in a file of their own (tools/conv.h).
target_sources(algif-conv PRIVATE tools/conv_messages.cpp tools/conv_pictures.cpp
                                  tools/conv_optimize.cpp tools/conv_frames.cpp
                                  tools/conv_blocks.cpp)

# algif-conv reads the pictures people bring (PNG, JPEG, TGA, the BMPs
# Allegro's loader refuses) with stb_image and writes PNG with libpng; the
# codec itself stays Allegro-only.
# stb is found by its files rather than pkg-config, so that the cross
# builds find the target machine's library in its multiarch folder.
find_package(PNG REQUIRED)
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
find_library(STB_LIBRARY stb REQUIRED)
target_sources(algif-conv PRIVATE tools/picture_files.cpp)
target_include_directories(algif-conv PRIVATE ${STB_INCLUDE_DIR})
target_link_libraries(algif-conv PRIVATE PNG::PNG ${STB_LIBRARY})
