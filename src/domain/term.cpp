/*
 * Turns a Term into JSON and back: to_json writes its seven keys in field order, and the reader
 * hands a table of the same keys and members to read_record.
 */
#include "domain/term.h"

namespace lorvo::domain::term {

json to_json(const Term& term) {
  json out = json::object();
  out["id"] = term.id;
  out["createdAt"] = term.created_at;
  out["createdByUserId"] = term.created_by_user_id;
  out["sourceValue"] = term.source_value;
  out["destinationValue"] = term.destination_value;
  out["isReplacement"] = term.is_replacement;
  out["isDeleted"] = term.is_deleted;
  return out;
}

}  // namespace lorvo::domain::term

namespace lorvo::commands {
using domain::term::Term;

Result<Term> JsonRead<Term>::read(const json& v) {
  // Built on the first read and shared by later ones. A key listed without a presence flag is
  // required, so one added later makes stored terms without it unreadable.
  static const std::vector<domain::Field<Term>> fields = {
      domain::field("id", &Term::id),
      domain::field("createdAt", &Term::created_at),
      domain::field("createdByUserId", &Term::created_by_user_id),
      domain::field("sourceValue", &Term::source_value),
      domain::field("destinationValue", &Term::destination_value),
      domain::field("isReplacement", &Term::is_replacement),
      domain::field("isDeleted", &Term::is_deleted),
  };
  return domain::read_record(v, "Term", fields);
}

}  // namespace lorvo::commands
