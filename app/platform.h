// The few things about the operating system that neither the C++ library nor Qt can tell us
// before a QApplication exists. Everything platform-specific in the window lives in
// platform.cpp, marked per platform.
#pragma once

#include <filesystem>
#include <optional>

namespace paginor {

// The absolute path of the running executable (/proc/self/exe, GetModuleFileNameW).
std::filesystem::path own_executable();

// The value of environment variable `name` as a path, or nothing when it is unset. Read as
// UTF-16 on Windows, so that non-ASCII user names survive.
std::optional<std::filesystem::path> environment_path(const char* name);

// The user's home folder: HOME (USERPROFILE on Windows), else what the system's user database
// says. Empty when neither tells.
std::filesystem::path home_folder();

// A folder in which nothing can ever be made, for the settings the program must not keep
// (Qt's dialogs write theirs): below /dev/null, which is no folder, on POSIX; below the NUL
// device on Windows. Whatever is written there fails, and nothing is ever created, however the
// program ends (a temporary folder would stay behind after "End task" or a kill).
std::filesystem::path nowhere_folder();

// Whether a GUI can plausibly be started: on X11/Wayland systems, a display variable or an
// explicit Qt platform is set. Always true on Windows and macOS.
bool display_plausible();

}  // namespace paginor
