# What the main window and its pages share, below both: the small holders
# they watch and the header indicators the scene list and the scene detail show.
target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/credits_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/credits_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/credits_indicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/credits_indicator.h
  ${CMAKE_CURRENT_LIST_DIR}/end_tab_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/end_tab_mode.h
  ${CMAKE_CURRENT_LIST_DIR}/jobs_indicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jobs_indicator.h
  ${CMAKE_CURRENT_LIST_DIR}/scene_detail_selections.h
  ${CMAKE_CURRENT_LIST_DIR}/scenes_tab_pop_count.h)
