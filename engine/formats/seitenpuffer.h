// Seitenpuffer: the memory of the RGB buffer that the pages of one job fill in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

// A job makes its pages one after another, most of them through a buffer of 8-bit RGB as large
// as the picture. Each fresh buffer of that size is memory the system must map and clear page by
// page; handing one page's buffer on to the next saves that. One buffer is kept at most, the
// largest so far, and only as long as the Seitenpuffer lives (one job).
class Seitenpuffer {
 public:
  // A vector of `groesse` bytes with room for `platz` (at least `groesse`): the kept memory
  // when it has that room, else new memory, for which the kept memory is released first, so
  // that two page buffers are never held at once. The bytes are zero, unless `nullen` is false:
  // then those of kept memory are as the last page left them (clearing a picture's worth costs
  // a few milliseconds), for a decoder that writes every byte or fails.
  std::vector<uint8_t> nehmen(std::size_t platz, std::size_t groesse, bool nullen);
  // Keeps the memory of a page's buffer for the next page; of it and the kept one, the larger
  // stays.
  void zurueckgeben(std::vector<uint8_t>&& puffer);
  // Releases the kept memory.
  void freigeben();
  // Releases the kept memory unless a buffer was taken since the last call: called once a page
  // is loaded, so that pages which need no RGB buffer don't hold one beside their own data.
  void ungenommen_freigeben();

 private:
  std::vector<uint8_t> frei_;
  bool genommen_ = false;
};

}  // namespace paginor
