# Two programs built on the codec: an animated GIF viewer (needs a display)
# and a picture converter (runs without one).
foreach(tool gifview gifconv)
  add_executable(${tool} tools/${tool}.cpp)
  target_link_libraries(${tool} PRIVATE algif)
  target_compile_options(${tool} PRIVATE ${PROJECT_WARNINGS})
  # --version prints the project's version, set once in project().
  target_compile_definitions(${tool} PRIVATE TOOLS_VERSION="${PROJECT_VERSION}")
endforeach()
