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
# It is not linked against them: it opens Debian's shared libraries by their
# sonames when a picture first needs them (tools/picture_libraries.h), so
# that GIF work, most of what it does, starts without mapping and
# relocating them (and zlib) every time.  Headers only, then, and the
# sonames of the libraries found, read from the files as the loader will.
# stb is found by its files rather than pkg-config, so that the cross
# builds find the target machine's library in its multiarch folder.
find_package(PNG REQUIRED)
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
find_library(STB_LIBRARY stb REQUIRED)
function(library_soname library out_var)
  execute_process(COMMAND ${CMAKE_READELF} -d ${library}
                  OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "cannot read the soname of ${library} with '${CMAKE_READELF} -d'")
  endif()
  set(${out_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
library_soname(${PNG_LIBRARY} PNG_SONAME)
library_soname(${STB_LIBRARY} STB_SONAME)
target_sources(algif-conv PRIVATE tools/picture_files.cpp tools/picture_libraries.cpp)
target_include_directories(algif-conv PRIVATE ${PNG_INCLUDE_DIRS} ${STB_INCLUDE_DIR})
target_compile_definitions(algif-conv PRIVATE ${PNG_DEFINITIONS}
                           ALGIF_PNG_SONAME="${PNG_SONAME}" ALGIF_STB_SONAME="${STB_SONAME}")
target_link_libraries(algif-conv PRIVATE ${CMAKE_DL_LIBS})

# The C++ run-time libraries linked in, the parts algif-conv uses: their
# shared forms cost a quarter of its start (mapping them, libstdc++'s
# thousands of relocations, libgcc_s's probe of the processor), and the
# start is most of the time of a small GIF's conversion (docs/algif-conv.md).
# They are the compiler's own, made to be linked so (lintian has nothing
# against it); the libraries it opens at run time are C ones.  Not in the
# sanitizer tree, whose run-time brings its own operator new.
if(NOT ALGIF_SANITIZE)
  target_link_options(algif-conv PRIVATE -static-libstdc++ -static-libgcc)
endif()
