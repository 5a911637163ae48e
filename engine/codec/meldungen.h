// Our own German words for what the image libraries report: no English text of libspng or
// libjpeg reaches a message (the TIFF reader words its causes itself). Each gives the cause
// alone; the reader adds the file name.
#pragma once

#include <string>

namespace paginor {

// For a libspng error code (enum spng_errno).
std::string spng_ursache(int rc);

// For libjpeg's message code (J_MESSAGE_CODE, jerror.h) of a failure.
std::string jpeg_ursache(int code);

}  // namespace paginor
