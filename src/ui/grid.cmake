# Grid window/view base and chart view base.
list(APPEND NV_UI_ENGINE_SOURCES
  grid_text.cpp
  chart_export.cpp)
