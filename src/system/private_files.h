// Keeps what the application stores private to the user. The process sets its
// file-creation mask to 077 before it creates anything (files 0600, folders
// 0700, for WebKit and child processes as well); what an earlier version or
// another mask left readable by others (the log files, WebKit's folders and
// local storage, its cache with the HSTS store) is tightened once at start.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lorvo::system::private_files {

inline constexpr mode_t kPrivateMask = 077;

// Sets the process's file-creation mask; returns the earlier one.
mode_t make_new_files_private();

// Removes the group and other permission bits of `root` and of everything
// under it (symbolic links are neither followed nor changed). A missing root
// is nothing to do. Returns one line per entry that could not be changed.
std::vector<std::string> tighten_tree(const std::filesystem::path& root);

// The application's own folders: configuration, data (WebKit's data and local
// storage among it), logs and the web view's cache.
std::vector<std::filesystem::path> application_folders();

// tighten_tree on each of application_folders(); failures are logged.
void tighten_application_folders();

}  // namespace lorvo::system::private_files
