// A path as the window shows and takes it: a QString of its UTF-8 text.
#pragma once

#include <QString>
#include <filesystem>

#include "paginor_dateien.h"

namespace test {

inline QString qs(const std::filesystem::path& p) {
  return QString::fromStdString(paginor::text(p));
}

}  // namespace test
