# The codec's sources, the one list every build of the codec uses (the
# library, the instrumented copies of the sanitizer and thread builds).
set(ALGIF_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../gif_codec)
set(ALGIF_SOURCES)
foreach(name algif gif compose lzw input output save_animation optimize colour_keys frame_diff
             frame_image quantize reduce)
  list(APPEND ALGIF_SOURCES ${ALGIF_SOURCE_DIR}/${name}.cpp)
endforeach()
