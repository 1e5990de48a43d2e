# Embeds the Qt plugins the program carries, in this fixed order, as the resources
# "Velkaris.Demo.NativePayload.<file name>", and the digest list
# "Velkaris.Demo.NativePayload.sha256" written from them by the build: the xcb, offscreen and
# xcb GLX integration platform plugins, the compose and IBus input contexts (dead keys,
# compose sequences, input methods) and the SVG icon engine and image format (the
# program's icon). The SVG plugins need libQt6Svg at run time, which the Qt SVG package
# installs beside them.
set(payload_plugins
  Qt6::QXcbIntegrationPlugin Qt6::QOffscreenIntegrationPlugin Qt6::QXcbGlxIntegrationPlugin
  Qt6::QComposePlatformInputContextPlugin Qt6::QIbusPlatformInputContextPlugin
  Qt6::QSvgIconPlugin Qt6::QSvgPlugin)
set(payload_names
  libqxcb.so libqoffscreen.so libqxcb-glx-integration.so
  libcomposeplatforminputcontextplugin.so libibusplatforminputcontextplugin.so
  libqsvgicon.so libqsvg.so)
foreach(plugin ${payload_plugins})
  string(REPLACE "::" "" plugin_package "${plugin}")
  if(NOT TARGET ${plugin})
    include(${Qt6Gui_DIR}/${plugin_package}Config.cmake OPTIONAL)
  endif()
  if(NOT TARGET ${plugin})
    message(FATAL_ERROR "The Qt installation lacks the plugin ${plugin}.")
  endif()
endforeach()

set(payload_dir ${CMAKE_CURRENT_BINARY_DIR}/native_payload)
set(payload_sources "")
set(payload_outputs "")
foreach(plugin name IN ZIP_LISTS payload_plugins payload_names)
  list(APPEND payload_sources "$<TARGET_FILE:${plugin}>")
  list(APPEND payload_outputs ${payload_dir}/Velkaris.Demo.NativePayload.${name})
endforeach()
list(APPEND payload_outputs ${payload_dir}/Velkaris.Demo.NativePayload.sha256)
string(REPLACE ";" "|" payload_sources_arg "${payload_sources}")
string(REPLACE ";" "|" payload_names_arg "${payload_names}")

add_custom_command(
  OUTPUT ${payload_outputs}
  COMMAND ${CMAKE_COMMAND} "-DSOURCES=${payload_sources_arg}" "-DNAMES=${payload_names_arg}"
          "-DOUT=${payload_dir}" -P ${CMAKE_CURRENT_SOURCE_DIR}/NativePayloadList.cmake
  DEPENDS ${payload_sources} ${CMAKE_CURRENT_SOURCE_DIR}/NativePayloadList.cmake
  COMMENT "Embedding the native graphics payload"
  VERBATIM)

qt_add_resources(velkaris_startup velkaris_native_payload
  PREFIX /
  BASE ${payload_dir}
  OPTIONS --no-compress
  FILES ${payload_outputs})
