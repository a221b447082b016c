// Clearing the user's local records: the eight tables of the history, the
// dictionary, hotkeys, API keys, the profile and preferences, and the chats
// are emptied in one transaction (messages before conversations, so the
// foreign key never blocks), then the file is compacted. Writing styles,
// application targets and paired devices are kept.
#pragma once

#include <array>
#include <string_view>

#include "db/pool.h"

namespace lorvo::db::local_data_queries {

// In the order they are emptied.
inline constexpr std::array<std::string_view, 8> kClearedTables = {
    "chat_messages", "conversations", "user_profiles", "transcriptions",
    "terms",         "hotkeys",       "api_keys",      "user_preferences"};

// All eight tables emptied, or (on any error) none.
DbStatus clear_local_tables(Pool& pool);
// Gives the freed pages back to the file system.
DbStatus vacuum(Pool& pool);

}  // namespace lorvo::db::local_data_queries
