// Runs one format's reader on bytes held in memory, as _laden would on a file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "einzeln.h"
#include "formats/bild.h"
#include "system/quelle.h"

namespace test {

// `leser`: one of einzeln.h's readers, such as test::png_laden.
inline paginor::Bild lesen(paginor::Bild (*leser)(paginor::Quelle&), const std::string& name,
                           std::vector<uint8_t> bytes) {
  paginor::Quelle quelle(name, std::move(bytes));
  return leser(quelle);
}

}  // namespace test
