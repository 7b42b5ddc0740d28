target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dev_tab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dev_tab.h
  ${CMAKE_CURRENT_LIST_DIR}/setting_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setting_item.h
  ${CMAKE_CURRENT_LIST_DIR}/settings_tab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_tab.h
  ${CMAKE_CURRENT_LIST_DIR}/storage_clear_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage_clear_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/storage_row_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage_row_port.h
  # The tab's "Set Default Scene Location" dialog sits with the shared dialogs.
  ${CMAKE_CURRENT_LIST_DIR}/../../dialogs/set_scene_location_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../dialogs/set_scene_location_dialog.h)
