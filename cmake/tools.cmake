# Two programs built on the codec: an animated GIF viewer (needs a display)
# and a picture converter (runs without one).
# Their names say whose they are: Debian's gifsicle already has a gifview.
foreach(tool algif-view algif-conv)
  string(REPLACE "-" "_" source ${tool})
  add_executable(${tool} tools/${source}.cpp)
  target_link_libraries(${tool} PRIVATE algif)
  target_compile_options(${tool} PRIVATE ${PROJECT_WARNINGS})
  # --version prints the project's version, set once in project().
  target_compile_definitions(${tool} PRIVATE TOOLS_VERSION="${PROJECT_VERSION}")
endforeach()
