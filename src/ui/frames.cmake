# Frames, pane bars and bitmap sheets.
list(APPEND NV_UI_QT_SOURCES
  pane_bar.cpp
  base_frame.cpp
  bitmap_sheet.cpp)

# The frames use the core's documents, messages and application object, and
# the core's main window uses the pane bar: the two window libraries link
# each other (static libraries, so CMake repeats them on the link line).
function(nv_frames_link_core)
  if(TARGET nv_ui_ui AND TARGET nv_core_ui)
    target_link_libraries(nv_ui_ui PUBLIC nv_core_ui)
  endif()
endfunction()
cmake_language(DEFER CALL nv_frames_link_core)
