// The few file operations that standard C++ cannot do portably. Everything operating-system
// specific in the engine lives in platform.cpp, marked per platform.
#pragma once

#include <cstdio>
#include <filesystem>

namespace paginor {

// Creates a new, empty file at `p` for writing in binary; fails (nullptr, errno set) if
// anything exists there already.
std::FILE* neu_anlegen(const std::filesystem::path& p);

// Writes the file's buffers and asks the system to put them on the disk. Returns 0 or an errno.
int sichern(std::FILE* f);

// Renames `von` to `nach` only if nothing exists at `nach`, atomically. Returns 0, EEXIST when
// `nach` is taken, or another errno.
int umbenennen_ohne_ersetzen(const std::filesystem::path& von, const std::filesystem::path& nach);

// Renames `von` to `nach`, replacing a file at `nach` atomically. Returns 0 or an errno.
int umbenennen_ersetzen(const std::filesystem::path& von, const std::filesystem::path& nach);

}  // namespace paginor
