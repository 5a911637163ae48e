// The end of a PDF: the cross-reference section, the trailer and startxref.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace paginor {

// The classic cross-reference table gives every offset in exactly ten digits (PDF 32000-1,
// 7.5.4), so it can address no object beyond this offset.
inline constexpr uint64_t max_tabellen_offset = 9'999'999'999ull;

// Everything after the last object: for objects 1..offsets.size() at offsets[i-1], written at
// offset `hier` of the file, with /Root 1 0 R and /ID [<id> <id>]. As a classic table while every
// offset fits it, else as querverweis_strom.
// `mehr` goes into the trailer as it is (" /Info 7 0 R").
std::string querverweis(const std::vector<uint64_t>& offsets, uint64_t hier, const std::string& id,
                        const std::string& mehr = {});

// The same as a cross-reference stream (PDF 32000-1, 7.5.8, PDF 1.5), which is one more object,
// numbered offsets.size() + 1, starting at `hier`; it addresses offsets of any size.
std::string querverweis_strom(const std::vector<uint64_t>& offsets, uint64_t hier,
                              const std::string& id, const std::string& mehr = {});

}  // namespace paginor
