target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/scenes_tab_pop_count.h)
