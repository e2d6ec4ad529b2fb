# Places the ONNX Runtime library and the Silero VAD model (fetched and verified by scripts/setup into a
# cache outside the source tree) into the bundle layout of the build tree and the install tree.
set(SONVELA_VOICE_ASSET_DIR "$ENV{HOME}/.cache/sonvela" CACHE PATH "Folder holding libonnxruntime.so.1 and silero_vad.onnx")

set(SONVELA_VOICE_LIBRARY_SOURCE "${SONVELA_VOICE_ASSET_DIR}/libonnxruntime.so.1")
set(SONVELA_VOICE_MODEL_SOURCE "${SONVELA_VOICE_ASSET_DIR}/silero_vad.onnx")
set(SONVELA_VOICE_LIBRARY "${CMAKE_BINARY_DIR}/lib/QuilloryVoice/libonnxruntime.so.1")
set(SONVELA_VOICE_MODEL "${CMAKE_BINARY_DIR}/share/QuilloryVoice/silero_vad.onnx")

if(EXISTS "${SONVELA_VOICE_LIBRARY_SOURCE}" AND EXISTS "${SONVELA_VOICE_MODEL_SOURCE}")
  add_custom_command(
    OUTPUT "${SONVELA_VOICE_LIBRARY}" "${SONVELA_VOICE_MODEL}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/lib/QuilloryVoice" "${CMAKE_BINARY_DIR}/share/QuilloryVoice"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${SONVELA_VOICE_LIBRARY_SOURCE}" "${SONVELA_VOICE_LIBRARY}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${SONVELA_VOICE_MODEL_SOURCE}" "${SONVELA_VOICE_MODEL}"
    DEPENDS "${SONVELA_VOICE_LIBRARY_SOURCE}" "${SONVELA_VOICE_MODEL_SOURCE}"
    COMMENT "Placing the voice runtime and model in the bundle layout")
  add_custom_target(sonvela_voice_assets ALL DEPENDS "${SONVELA_VOICE_LIBRARY}" "${SONVELA_VOICE_MODEL}")
  install(FILES "${SONVELA_VOICE_LIBRARY_SOURCE}" DESTINATION lib/QuilloryVoice)
  install(FILES "${SONVELA_VOICE_MODEL_SOURCE}" DESTINATION share/QuilloryVoice)
  set(SONVELA_HAVE_VOICE_ASSETS ON)
else()
  message(WARNING "Voice runtime or model missing in ${SONVELA_VOICE_ASSET_DIR}: run scripts/setup. "
                  "The application runs without local voice detection.")
  add_custom_target(sonvela_voice_assets)
  set(SONVELA_HAVE_VOICE_ASSETS OFF)
endif()
