// The logging facade's early buffer. Start-up code that runs before the log
// outputs exist (the database health guard) opens it; every record that
// passes from then on is also kept, at most kEarlyBufferCapacity of them
// (later ones are counted, not kept). flush_early_records hands the kept
// records, with their original time stamps, to the outputs installed
// meanwhile and closes the buffer; a note line says how many did not fit.
#pragma once

#include <cstddef>

namespace lorvo::logging {

inline constexpr size_t kEarlyBufferCapacity = 2000;
void begin_early_buffer();
void flush_early_records();
bool early_buffer_open();

}  // namespace lorvo::logging
