// What the page shows of a finished run, read from the state the run has
// just left behind in its instance: the picture `matconv --preview PATH`
// writes, made by the program's own preview writer, and the source bytes
// the run read.  The page calls these after a run that ended with status 0,
// so that the run itself stays `matconv SOURCE DESTINATION`, with that
// command's trace, while the picture still has the bytes a console run with
// --preview would write.
#include "common/runstate.h"
#include "mainConv/preview.h"
#include "mainConv/writer.h"

#include <emscripten/emscripten.h>

#include <cstdint>

extern "C" {

// Writes the preview to /preview.bmp, outside the run's folder, and returns
// its width; or returns 0 when the map has no square picture (a raw map
// whose size is not a square number, or a map of width 0), where --preview
// would have stopped the run.
EMSCRIPTEN_KEEPALIVE int matconvWebPreview()
{
    std::int32_t w = 0;
    if (previewWidth(isBmp, res, inputbufSize, &w) != previewFine)
        return 0;
    previewfile("/preview.bmp", w, isBmp && depth == 24 ? previewGray : previewCodes);
    return static_cast<int>(w);
}

// The source bytes as the run read them (a bitmap's from its pixel data on),
// their count, and the bits per sample.
EMSCRIPTEN_KEEPALIVE const unsigned char *matconvWebSourceBytes() { return indata; }
EMSCRIPTEN_KEEPALIVE int matconvWebSourceCount() { return static_cast<int>(inputbufSize); }
EMSCRIPTEN_KEEPALIVE int matconvWebDepth() { return depth; }

}
