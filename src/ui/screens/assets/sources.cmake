target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_new_asset_dialog_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_new_asset_dialog_page.h
  ${CMAKE_CURRENT_LIST_DIR}/file_drop_zone.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_drop_zone.h
  ${CMAKE_CURRENT_LIST_DIR}/height_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/height_box.h
  ${CMAKE_CURRENT_LIST_DIR}/picture_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_box.h)
target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_src_upload_dialog_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_src_upload_dialog_page.h
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_thumbnail_upload_dialog_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_thumbnail_upload_dialog_page.h)
