target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_new_asset_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_new_asset_page.h
  ${CMAKE_CURRENT_LIST_DIR}/file_drop_zone.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_drop_zone.h
  ${CMAKE_CURRENT_LIST_DIR}/height_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/height_box.h
  ${CMAKE_CURRENT_LIST_DIR}/picture_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_box.h
  ${CMAKE_CURRENT_LIST_DIR}/upload_page_header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_page_header.h)
target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_src_upload_dialog_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_src_upload_dialog_page.h
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_thumbnail_upload_dialog_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_upload_thumbnail_upload_dialog_page.h)
target_sources(quorvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/asset_card_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_card_menu.h
  ${CMAKE_CURRENT_LIST_DIR}/asset_card_painter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_card_painter.h
  ${CMAKE_CURRENT_LIST_DIR}/asset_card_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_card_rows.h
  ${CMAKE_CURRENT_LIST_DIR}/asset_explore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_explore.h
  ${CMAKE_CURRENT_LIST_DIR}/asset_explore_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_explore_grid.h
  ${CMAKE_CURRENT_LIST_DIR}/asset_explore_header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_explore_header.h
  ${CMAKE_CURRENT_LIST_DIR}/assets_tab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assets_tab.h)
# The icons of the source kinds and the asset card's marks (drawn by
# tools/icons/draw_icons.py).
qt_add_resources(quorvel_ui "asset_screen_icons"
  PREFIX "/"
  FILES
    assets/icons/asset_upload/blender.png
    assets/icons/asset_upload/gltf.png
    assets/icons/asset_upload/usdz.png
    assets/icons/assetCard/asset_animation.png
    assets/icons/assetCard/cc.png
    assets/icons/assetCard/cc_zero.png
    assets/icons/assetCard/speaker.png)
