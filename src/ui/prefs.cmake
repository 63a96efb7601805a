# Preferences.
list(APPEND NV_UI_QT_SOURCES
  prefs.cpp prefs.h)

# The sheet registers itself with the application when the program loads.
# An object library, so the registration is linked into the program even
# though nothing calls into it by name.
if(NV_BUILD_GUI)
  add_library(nv_prefs_register OBJECT prefs_register.cpp)
  target_include_directories(nv_prefs_register PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(nv_prefs_register PUBLIC nv_ui_ui nv_core_ui nv_accounting)
  set_target_properties(nv_prefs_register PROPERTIES AUTOMOC OFF)
  set_property(GLOBAL APPEND PROPERTY NV_UI_LIBS nv_prefs_register)
endif()
