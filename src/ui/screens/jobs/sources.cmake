target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/job_card_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_card_menu.h
  ${CMAKE_CURRENT_LIST_DIR}/job_card_painter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_card_painter.h
  ${CMAKE_CURRENT_LIST_DIR}/job_card_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_card_rows.h
  ${CMAKE_CURRENT_LIST_DIR}/job_card_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_card_texts.h
  ${CMAKE_CURRENT_LIST_DIR}/processing_jobs_column.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processing_jobs_column.h)
