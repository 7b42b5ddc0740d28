target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/scene_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_card.h
  ${CMAKE_CURRENT_LIST_DIR}/scene_detail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_detail.h
  ${CMAKE_CURRENT_LIST_DIR}/scene_detail_header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_detail_header.h
  ${CMAKE_CURRENT_LIST_DIR}/scene_detail_selections.h
  ${CMAKE_CURRENT_LIST_DIR}/scene_detail_slots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_detail_slots.h
  ${CMAKE_CURRENT_LIST_DIR}/scene_detail_tab_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_detail_tab_mode.h
  ${CMAKE_CURRENT_LIST_DIR}/scene_files_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_files_view.h
  ${CMAKE_CURRENT_LIST_DIR}/scene_tab_header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_tab_header.h
  ${CMAKE_CURRENT_LIST_DIR}/scenes_tab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scenes_tab.h)
