target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dozizeri.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dozizeri.h
  ${CMAKE_CURRENT_LIST_DIR}/dozizeri_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dozizeri_pages.h
  ${CMAKE_CURRENT_LIST_DIR}/end_drawer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/end_drawer.h
  ${CMAKE_CURRENT_LIST_DIR}/software_connections_column.cpp
  ${CMAKE_CURRENT_LIST_DIR}/software_connections_column.h
  ${CMAKE_CURRENT_LIST_DIR}/tab_column.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tab_column.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace_selector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace_selector.h)
