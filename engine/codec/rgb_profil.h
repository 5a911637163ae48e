// An RGB ICC profile for samples that a format describes by numbers instead of a profile: the
// primaries and white point as CIE xy, and the transfer curve (ITU-T H.273, as HEIF's and
// AVIF's nclx colour boxes state them). Made with Little CMS.
#pragma once

#include <cstdint>
#include <vector>

namespace paginor {

struct Primaervalenzen {
  double rot_x, rot_y, gruen_x, gruen_y, blau_x, blau_y, weiss_x, weiss_y;
};

enum class Kennlinie {
  srgb,    // IEC 61966-2-1
  linear,  // samples proportional to light
};

// The profile (ICC version 2.1, so that every PDF reader takes it) of RGB samples with these
// primaries and this curve, white adapted to D50 as ICC wants (Bradford). The same numbers give
// the same bytes on every run and system: the header's creation date and platform are fixed. Empty
// when the primaries are no RGB triangle Little CMS can build a profile of (a white point or
// primary with y = 0, primaries on one line). Throws std::bad_alloc.
std::vector<uint8_t> rgb_profil_bauen(const Primaervalenzen& p, Kennlinie k);

}  // namespace paginor
