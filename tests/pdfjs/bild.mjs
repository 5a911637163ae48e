// Decodes the first image XObject drawn on one page of a PDF with pdf.js and writes it as a
// binary PPM (P6): the pixels pdf.js shows for that image, before any scaling. Its warnings
// (a damaged stream it decoded anyway) go to the output, where the tests look for them.
//   node bild.mjs <pdf> <page from 1> <out.ppm>
import { readFileSync, writeFileSync } from "node:fs";
import { getDocument, OPS, ImageKind } from "pdfjs-dist/legacy/build/pdf.mjs";

const [pdf, seite, ziel] = process.argv.slice(2);
const dokument = await getDocument({
  data: new Uint8Array(readFileSync(pdf)),
  isOffscreenCanvasSupported: false,
  isImageDecoderSupported: false,
  disableFontFace: true,
  verbosity: 1,
}).promise;
const page = await dokument.getPage(Number(seite));
const ops = await page.getOperatorList();
const i = ops.fnArray.indexOf(OPS.paintImageXObject);
if (i < 0) {
  console.error("no image on the page");
  process.exit(2);
}
const name = ops.argsArray[i][0];
const objs = name.startsWith("g_") ? page.commonObjs : page.objs;
const bild = await new Promise((fertig) => objs.get(name, fertig));
const { width, height, kind, data } = bild;
const rgb = Buffer.alloc(width * height * 3);
if (kind === ImageKind.RGB_24BPP) {
  Buffer.from(data.buffer, data.byteOffset, width * height * 3).copy(rgb);
} else if (kind === ImageKind.RGBA_32BPP) {
  for (let p = 0; p < width * height; ++p) {
    rgb[p * 3] = data[p * 4];
    rgb[p * 3 + 1] = data[p * 4 + 1];
    rgb[p * 3 + 2] = data[p * 4 + 2];
  }
} else if (kind === ImageKind.GRAYSCALE_1BPP) {
  const zeile = (width + 7) >> 3;
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const v = (data[y * zeile + (x >> 3)] >> (7 - (x & 7))) & 1 ? 255 : 0;
      rgb.fill(v, (y * width + x) * 3, (y * width + x) * 3 + 3);
    }
} else {
  console.error(`unknown image kind ${kind}`);
  process.exit(2);
}
writeFileSync(ziel, Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), rgb]));
