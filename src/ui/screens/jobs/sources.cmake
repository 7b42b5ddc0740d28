target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/job_card_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_card_texts.h
  ${CMAKE_CURRENT_LIST_DIR}/processing_jobs_column.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processing_jobs_column.h)
