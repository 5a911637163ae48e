// The body of filter_kandidaten (vektor.h) for one instruction set: vektor_x86.cpp includes it once
// for each, inside the namespace of that set's operations, as libdeflate's x86/adler32_template.h
// is compiled for each of its sets. Hence no include guard. The namespace holds
//   PAGINOR_ZIEL   the attributes of every function of the set (its target), empty for SSE2
//   V, breite      the vector type and its width in bytes
//   laden, speichern, null, bytes (one byte everywhere), minus8, plus16, minus16, und, oder,
//   exoder, mittel_auf (the mean of bytes rounded up), unten, oben (the low and high bytes of
//   each 16-byte half widened to 16 bits), packen (16 to 8 bits, saturating, per 16-byte half),
//   betrag16, groesser16, waehlen (where a mask is set the first, else the second),
//   betrag_summe (|x| of bytes read as signed, added into 64-bit lanes), lanes_summe
// The same arithmetic as schlicht::kandidaten, Paeth in 16-bit lanes.

PAGINOR_ZIEL inline V paeth16(V a, V b, V c) {
  const V pa = betrag16(minus16(b, c));
  const V pb = betrag16(minus16(a, c));
  const V pc = betrag16(minus16(plus16(a, b), plus16(c, c)));
  // a if pa <= pb && pa <= pc; else b if pb <= pc; else c
  const V bc = waehlen(groesser16(pb, pc), c, b);
  return waehlen(oder(groesser16(pa, pb), groesser16(pa, pc)), bc, a);
}

PAGINOR_ZIEL void filter_kandidaten(const uint8_t* z, const uint8_t* o, std::size_t n,
                                    std::size_t bpp, uint8_t* k, uint64_t w[5]) {
  const std::size_t start = std::min(n, bpp);
  schlicht::kandidaten(z, o, 0, start, n, bpp, k);
  std::size_t i = start;
  const V eins = bytes(1);
  V summe[5] = {null(), null(), null(), null(), null()};
  for (; i + breite <= n; i += breite) {
    const V x = laden(z + i);
    const V a = laden(z + i - bpp);
    const V b = laden(o + i);
    const V c = laden(o + i - bpp);
    const V sub = minus8(x, a);
    const V up = minus8(x, b);
    // floor((a + b) / 2): the mean rounds up, so take back the odd bit
    const V avg = minus8(x, minus8(mittel_auf(a, b), und(exoder(a, b), eins)));
    const V pae = minus8(
        x, packen(paeth16(unten(a), unten(b), unten(c)), paeth16(oben(a), oben(b), oben(c))));
    speichern(k + i, sub);
    speichern(k + n + i, up);
    speichern(k + 2 * n + i, avg);
    speichern(k + 3 * n + i, pae);
    summe[0] = betrag_summe(summe[0], x);
    summe[1] = betrag_summe(summe[1], sub);
    summe[2] = betrag_summe(summe[2], up);
    summe[3] = betrag_summe(summe[3], avg);
    summe[4] = betrag_summe(summe[4], pae);
  }
  schlicht::kandidaten(z, o, i, n, n, bpp, k);
  for (int f = 0; f < 5; ++f) {
    const uint8_t* rest = f == 0 ? z : k + (f - 1) * n;
    w[f] =
        lanes_summe(summe[f]) + schlicht::gewicht(rest, start) + schlicht::gewicht(rest + i, n - i);
  }
}
