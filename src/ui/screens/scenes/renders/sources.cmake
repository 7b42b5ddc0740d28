target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/render_card_painter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_card_painter.h
  ${CMAKE_CURRENT_LIST_DIR}/render_card_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_card_rows.h
  ${CMAKE_CURRENT_LIST_DIR}/render_card_graphic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_card_graphic.h
  ${CMAKE_CURRENT_LIST_DIR}/render_detail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_detail.h
  ${CMAKE_CURRENT_LIST_DIR}/render_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_menu.h
  ${CMAKE_CURRENT_LIST_DIR}/render_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_view.h)
