// Our own German words for what the image libraries report: no English text of libspng, libjpeg
// or libtiff reaches a message. Each gives the cause alone; the reader adds the file name.
#pragma once

#include <string>

namespace paginor {

// For a libspng error code (enum spng_errno).
std::string spng_ursache(int rc);

// For libjpeg's message code (J_MESSAGE_CODE, jerror.h) of a failure.
std::string jpeg_ursache(int code);

// For what libtiff said (an English sentence, possibly prefixed by its module): the common
// failures told apart by their wording, everything else in one general cause.
std::string tiff_ursache(const std::string& text);

}  // namespace paginor
