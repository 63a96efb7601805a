# Grid window/view base and chart view base.
list(APPEND NV_UI_ENGINE_SOURCES
  grid_text.cpp
  chart_export.cpp)
list(APPEND NV_UI_QT_SOURCES
  grid_model.cpp
  grid_shared.cpp
  grid_delegate.cpp
  grid_dialogs.cpp
  grid_wnd.cpp
  grid_view.cpp)
list(APPEND NV_UI_QT_SOURCES
  chart_view.cpp
  chart_dialogs.cpp)
