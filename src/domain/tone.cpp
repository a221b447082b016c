/*
 * Converts a Tone to JSON and back; to_json and the reader's table name the same five keys, so a
 * field added to one must go into the other too.
 */
#include "domain/tone.h"

namespace lorvo::domain::tone {

json to_json(const Tone& tone) {
  json out = json::object();
  out["id"] = tone.id;
  out["name"] = tone.name;
  out["promptTemplate"] = tone.prompt_template;
  out["createdAt"] = tone.created_at;
  out["sortOrder"] = tone.sort_order;
  return out;
}

}  // namespace lorvo::domain::tone

namespace lorvo::commands {
using domain::tone::Tone;

Result<Tone> JsonRead<Tone>::read(const json& v) {
  // Built on the first read; later reads share it.
  static const std::vector<domain::Field<Tone>> fields = {
      domain::field("id", &Tone::id),
      domain::field("name", &Tone::name),
      domain::field("promptTemplate", &Tone::prompt_template),
      domain::field("createdAt", &Tone::created_at),
      domain::field("sortOrder", &Tone::sort_order),
  };
  return domain::read_record(v, "Tone", fields);
}

}  // namespace lorvo::commands
