/*
 * Fills JSON objects for event payloads in the form nlohmann's library finds by argument type, so
 * a payload converts to ordered_json implicitly.
 */
#include "domain/event_payloads.h"

#include "utils/float_format.h"

namespace lorvo::domain::keyboard {

void to_json(nlohmann::ordered_json& out, const KeysHeldPayload& payload) {
  out = nlohmann::ordered_json::object();
  out["keys"] = payload.keys;
}

}  // namespace lorvo::domain::keyboard

namespace lorvo::domain::recording {

void to_json(nlohmann::ordered_json& out, const RecordingLevelPayload& payload) {
  out = nlohmann::ordered_json::object();
  // Stored directly, a float would widen to double and 0.1f would print as 0.10000000149011612.
  out["levels"] = utils::json_f32_array(payload.levels);
}

void to_json(nlohmann::ordered_json& out, const AudioChunkPayload& payload) {
  out = nlohmann::ordered_json::object();
  out["samples"] = utils::json_f32_array(payload.samples);
}

}  // namespace lorvo::domain::recording
