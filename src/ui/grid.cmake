# Grid window/view base and chart view base.
list(APPEND NV_UI_ENGINE_SOURCES
  grid_text.cpp
  chart_export.cpp)

# The bases need nothing of the frames or the main window, so they build as
# a library of their own, nv_grid_ui; nv_ui_ui links it, so users of the
# presentation layer get them as before, and the bases' tests do not wait
# for the rest of the window code.
if(NV_BUILD_GUI)
  nv_ui_library(nv_grid_ui
    grid_model.cpp
    grid_shared.cpp
    grid_delegate.cpp
    grid_dialogs.cpp
    grid_wnd.cpp
    modal_run.cpp
    grid_view.cpp
    chart_view.cpp
    chart_dialogs.cpp)
  target_link_libraries(nv_grid_ui PUBLIC nv_core)
  function(nv_grid_link_ui)
    target_link_libraries(nv_grid_ui PUBLIC nv_ui)
    if(TARGET nv_ui_ui)
      target_link_libraries(nv_ui_ui PUBLIC nv_grid_ui)
    endif()
  endfunction()
  cmake_language(DEFER CALL nv_grid_link_ui)
endif()

# Compiled into the program itself (see nv_register_at_load in src/core).
if(NV_BUILD_GUI AND COMMAND nv_register_at_load)
  nv_register_at_load(grid_app_hook.cpp)
endif()
