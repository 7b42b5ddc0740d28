target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/take_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/take_menu.h
)
