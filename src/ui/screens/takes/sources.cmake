target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/take_card_painter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/take_card_painter.h
  ${CMAKE_CURRENT_LIST_DIR}/take_card_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/take_card_rows.h
  ${CMAKE_CURRENT_LIST_DIR}/take_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/take_menu.h
  ${CMAKE_CURRENT_LIST_DIR}/take_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/take_view.h
)
