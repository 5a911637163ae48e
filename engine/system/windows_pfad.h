// Windows only (windows.cpp and the Windows tests): the form of a path that Win32 calls take at
// any length.
#pragma once

#include <filesystem>
#include <string>

namespace paginor {

// The full path of `p` in the \\?\ form ("\\?\C:\...", "\\?\UNC\server\share\..."), which the
// Win32 calls take up to some 32,000 characters instead of 260. Made from GetFullPathNameW's
// result, so "/", "." and ".." and a relative path mean what they mean to Win32 without the
// prefix (the prefix turns that reading off). A path already in the \\?\ or \\.\ form, and one
// Win32 reads as a device (a file name NUL or CON gives \\.\NUL), stay as they are.
std::wstring langer_pfad(const std::filesystem::path& p);

}  // namespace paginor
