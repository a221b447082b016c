# The feedback sounds are generated from scripts/make-feedback-clips into the
# build folder and assembled into the executable (audio_feedback_clips.cpp
# includes them with .incbin), so no sound file ships beside the program.
set(LORVO_CLIPS_DIR ${CMAKE_CURRENT_BINARY_DIR}/feedback-clips)
set(LORVO_CLIP_FILES
  ${LORVO_CLIPS_DIR}/start.wav ${LORVO_CLIPS_DIR}/stop.wav ${LORVO_CLIPS_DIR}/alert.wav
  ${LORVO_CLIPS_DIR}/alert_windows_10.wav ${LORVO_CLIPS_DIR}/alert_windows_11.wav)
add_custom_command(
  OUTPUT ${LORVO_CLIP_FILES}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-feedback-clips ${LORVO_CLIPS_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-feedback-clips
  COMMENT "Generating the feedback sounds"
  VERBATIM)
add_custom_target(lorvo_feedback_clips DEPENDS ${LORVO_CLIP_FILES})
add_dependencies(lorvo_core lorvo_feedback_clips)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/system/audio_feedback_clips.cpp PROPERTIES
  OBJECT_DEPENDS "${LORVO_CLIP_FILES}"
  COMPILE_DEFINITIONS "LORVO_CLIPS_DIR=\"${LORVO_CLIPS_DIR}\"")
