target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/take_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/take_card.h
  ${CMAKE_CURRENT_LIST_DIR}/take_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/take_menu.h
  ${CMAKE_CURRENT_LIST_DIR}/take_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/take_view.h
)
